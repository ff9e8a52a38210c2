"""A ctypes binding of synods, the Download Station client library.

    import synods

    with synods.Client("nas.local", user="admin", password=secret) as nas:
        for task in nas.list_tasks("downloading"):
            print(task["id"], task["title"], task["progress"])

A Client logs in when its with block starts and out when it ends. Records come
back as dicts (JSON parsed), texts as str. A failure raises a subclass of
SynodsError for its kind: ArgumentError, NotConnected, TransportError,
ProtocolError, NasError (.code is the NAS's status code) or OutOfMemory.
Arguments of the wrong type raise TypeError before the library is called.

The library has one session per process, so a Client is that session, not one
of several: its methods act on whatever session is current, and the
module-level functions (connect(), list_tasks(), ...) are the same calls for
existing code. Calls may run on many threads at once; connecting,
disconnecting and the set_ functions must run while no other thread is inside
the library.

The library is loaded from $SYNODS_LIBRARY (a path), else where the system's
library search finds libsynods.so.2 (ctypes.util.find_library, then the
dynamic loader's own path), else from a copy beside this module.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import os
from collections import namedtuple
from typing import Any, Dict, Iterable, List, Optional, Union

__version__ = "2.1.0"

__all__ = [
    "Client", "SynodsError", "ArgumentError", "NotConnected", "TransportError",
    "ProtocolError", "NasError", "OutOfMemory", "HttpReply", "lib", "version", "last_error",
    "is_connected", "set_timeout", "set_deadline", "set_reply_limit", "set_tls",
    "server_fingerprint", "device_id",
    "set_device_id", "set_device_name", "set_auto_relogin", "set_keepalive", "connect",
    "disconnect", "ping", "list_tasks", "get_task", "pause", "resume", "delete", "pause_all",
    "resume_all", "delete_completed", "add_url", "add_urls", "add_torrent", "info", "stats",
    "get_config", "set_speed_limit", "get_default_destination", "set_default_destination",
    "list_shares", "list_folders", "http_request", "url_encode",
    "TLS_PLAIN", "TLS_VERIFIED", "TLS_PINNED",
]

_SONAME = "libsynods.so.2"
# The oldest library with every function of _SIGNATURES.
_OLDEST = (2, 1)

Record = Dict[str, Any]
Ids = Union[str, Iterable[str]]

# The library's error kinds (ds_last_error_kind).
_KIND_ARGUMENT, _KIND_NOT_CONNECTED, _KIND_TRANSPORT, _KIND_PROTOCOL, _KIND_NAS, \
    _KIND_MEMORY = range(1, 7)

TLS_PLAIN, TLS_VERIFIED, TLS_PINNED = 0, 1, 2


class SynodsError(Exception):
    """A failed call. message is the library's error text for the call; code
    is the NAS's status code when the NAS refused the request, else -1; kind
    is the library's error kind (0 when the library does not report one)."""

    def __init__(self, message: str, code: int = -1, kind: int = 0) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.kind = kind


class ArgumentError(SynodsError, ValueError):
    """The library refused an argument before anything was sent."""


class NotConnected(SynodsError):
    """The call needs a session and there is none."""


class TransportError(SynodsError, OSError):
    """Resolving, connecting, sending or receiving failed, or timed out."""


class ProtocolError(SynodsError):
    """The reply was not HTTP or not JSON, was cut short or too large."""


class NasError(SynodsError):
    """The NAS refused the request; code is its status code."""


class OutOfMemory(SynodsError, MemoryError):
    """The library ran out of memory."""


_KIND_CLASSES = {
    _KIND_ARGUMENT: ArgumentError,
    _KIND_NOT_CONNECTED: NotConnected,
    _KIND_TRANSPORT: TransportError,
    _KIND_PROTOCOL: ProtocolError,
    _KIND_NAS: NasError,
    _KIND_MEMORY: OutOfMemory,
}


class http_response(ctypes.Structure):
    # Pointers stay raw: the body may hold NUL bytes and is read by length.
    _fields_ = [
        ("status_code", ctypes.c_int),
        ("headers", ctypes.c_void_p),
        ("body", ctypes.c_void_p),
        ("body_len", ctypes.c_size_t),
    ]


HttpReply = namedtuple("HttpReply", "status_code headers body")

_text = ctypes.c_char_p
_int = ctypes.c_int
_size = ctypes.c_size_t

# Every exported function: name, result type, argument types.
_SIGNATURES = [
    ("ds_version", _text, []),
    ("ds_last_error", _text, []),
    ("ds_last_error_kind", _int, []),
    ("ds_last_nas_code", _int, []),
    ("ds_is_connected", _int, []),
    ("ds_set_timeout", _int, [_int]),
    ("ds_set_deadline", _int, [_int]),
    ("ds_set_reply_limit", _int, [ctypes.c_longlong]),
    ("ds_connect", _int, [_text, _int, _text, _text]),
    ("ds_disconnect", _int, []),
    ("ds_ping", _int, []),
    ("ds_list_tasks", _text, []),
    ("ds_list_tasks_filtered", _text, [_text]),
    ("ds_get_task", _text, [_text]),
    ("ds_pause", _int, [_text]),
    ("ds_resume", _int, [_text]),
    ("ds_delete", _int, [_text, _int]),
    ("ds_pause_all", _int, []),
    ("ds_resume_all", _int, []),
    ("ds_delete_completed", _int, []),
    ("ds_add_url", _int, [_text, _text]),
    ("ds_add_urls", _int, [_text, _text]),
    ("ds_add_torrent", _int, [_text, _text]),
    ("ds_info", _text, []),
    ("ds_stats", _text, []),
    ("ds_get_config", _text, []),
    ("ds_set_speed_limit", _int, [_int, _int]),
    ("ds_get_default_destination", _text, []),
    ("ds_set_default_destination", _int, [_text]),
    ("ds_list_shares", _text, []),
    ("ds_list_folders", _text, [_text]),
    ("http_init", None, []),
    ("http_cleanup", None, []),
    ("http_request", _int, [_text, _text, _int, _text, _text, _text, ctypes.c_void_p, _size,
                            _int, ctypes.POINTER(http_response), ctypes.c_char_p, _size]),
    ("http_response_free", None, [ctypes.POINTER(http_response)]),
    # A raw pointer, so that the text can be released with free().
    ("http_url_encode", ctypes.c_void_p, [_text]),
]

# Functions of later 2.x versions: None on lib when the loaded library lacks them.
_LATER_SIGNATURES = [
    ("ds_set_tls", _int, [_int, _text]),
    ("ds_server_fingerprint", _text, [_text, _int]),
    ("ds_connect_otp", _int, [_text, _int, _text, _text, _text]),
    ("ds_device_id", _text, []),
    ("ds_set_device_id", _int, [_text]),
    ("ds_set_device_name", _int, [_text]),
    ("ds_set_auto_relogin", _int, [_int]),
    ("ds_set_keepalive", _int, [_int]),
]


def _candidates():
    path = os.environ.get("SYNODS_LIBRARY")
    if path:
        # An explicit choice that cannot be loaded is an error, not a hint.
        return [path], True
    found = ctypes.util.find_library("synods")
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    names = [found, _SONAME, beside if os.path.exists(beside) else None]
    return [name for i, name in enumerate(names) if name and name not in names[:i]], False


def _compatible(found: str) -> bool:
    parts = found.split(".")
    try:
        major, minor = int(parts[0]), int(parts[1])
    except (IndexError, ValueError):
        return False
    return major == _OLDEST[0] and minor >= _OLDEST[1]


def _bind(library):
    # The version is checked first: an older library lacks functions.
    library.ds_version.restype = _text
    library.ds_version.argtypes = []
    if not _compatible(library.ds_version().decode()):
        return
    for function, restype, argtypes in _SIGNATURES + _LATER_SIGNATURES:
        try:
            entry = getattr(library, function)
        except AttributeError:
            if (function, restype, argtypes) in _SIGNATURES:
                raise
            setattr(library, function, None)
            continue
        entry.restype = restype
        entry.argtypes = argtypes


def _load():
    names, explicit = _candidates()
    problems = []
    for name in names:
        try:
            library = ctypes.CDLL(name)
            _bind(library)
        except (OSError, AttributeError) as error:
            if explicit:
                raise
            problems.append(str(error))
            continue
        found = library.ds_version().decode()
        if _compatible(found):
            return library
        problems.append("%s is version %s, not %d.%d or a later %d.x"
                        % (name, found, _OLDEST[0], _OLDEST[1], _OLDEST[0]))
        if explicit:
            break
    raise OSError("synods library not found: " + ("; ".join(problems) or "no candidate"))


lib = _load()
_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]
_libc.free.restype = None


# Arguments ------------------------------------------------------------------

def _type_name(value) -> str:
    return type(value).__name__


def _str_arg(value, name: str) -> Optional[bytes]:
    """value as the library's text: None stays NULL."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError("%s must be str, not %s" % (name, _type_name(value)))
    if "\0" in value:
        raise ValueError("%s must not contain a NUL character" % name)
    return value.encode("utf-8")


def _required_str(value, name: str) -> bytes:
    """value as the library's text, where None is refused too."""
    if not isinstance(value, str):
        raise TypeError("%s must be str, not %s" % (name, _type_name(value)))
    return _str_arg(value, name)


def _int_arg(value, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be int, not %s" % (name, _type_name(value)))
    if not -2**31 <= value < 2**31:
        # ctypes would pass the low 32 bits, a different number.
        raise OverflowError("%s out of range: %d" % (name, value))
    return value


def _list_arg(value, name: str, item: str, separator: str) -> bytes:
    """A str as it is, or an iterable of str joined by separator."""
    if isinstance(value, str):
        return _str_arg(value, name)
    if isinstance(value, (bytes, bytearray)) or not hasattr(value, "__iter__"):
        raise TypeError("%s must be str or a list of str, not %s" % (name, _type_name(value)))
    items = list(value)
    for entry in items:
        if not isinstance(entry, str):
            raise TypeError("%s must be str, not %s" % (item, _type_name(entry)))
    return _str_arg(separator.join(items), name)


def _ids(ids: Ids) -> bytes:
    return _list_arg(ids, "ids", "task id", ",")


# Results and errors -----------------------------------------------------------

def _error(status: int = -1) -> SynodsError:
    """The exception for the calling thread's last failure."""
    message = lib.ds_last_error().decode("utf-8", "replace")
    kind = lib.ds_last_error_kind()
    code = lib.ds_last_nas_code() if kind == _KIND_NAS else 0
    if kind == _KIND_NAS and code <= 0 and status > 0:
        code = status
    return _KIND_CLASSES.get(kind, SynodsError)(message, code if code > 0 else -1, kind)


def _status(result: int) -> None:
    """A status call: 0, a DSM status code, or -1."""
    if result != 0:
        raise _error(result)


def _count(result: int) -> int:
    if result < 0:
        raise _error()
    return result


def _text_result(result: bytes) -> str:
    # The error text, not the result, tells a failure from an empty result.
    if lib.ds_last_error():
        raise _error()
    return result.decode("utf-8")


def _json_result(result: bytes) -> Any:
    return json.loads(_text_result(result))


def _later(function, name: str):
    """A function of a newer library than the one loaded raises SynodsError."""
    if function is None:
        raise SynodsError("%s is not in the loaded synods library (version %s)"
                          % (name, version()))
    return function


# Process-wide state -------------------------------------------------------------

def version() -> str:
    """The library's version text, such as "2.1.0"."""
    return lib.ds_version().decode("utf-8")


def last_error() -> str:
    """The calling thread's error text from its last call; "" when none."""
    return lib.ds_last_error().decode("utf-8", "replace")


def is_connected() -> bool:
    """True when a session with a session id exists."""
    return lib.ds_is_connected() == 1


def set_timeout(seconds: int) -> None:
    """Sets the timeout of each network wait, 1 to 300 seconds (10 at load)."""
    _status(lib.ds_set_timeout(_int_arg(seconds, "seconds")))


def set_deadline(seconds: int) -> None:
    """Sets the deadline of one whole exchange with the NAS (connect, send and
    the whole reply), 1 to 3600 seconds (300 at load)."""
    _status(lib.ds_set_deadline(_int_arg(seconds, "seconds")))


def set_reply_limit(size: int) -> None:
    """Sets the largest reply taken from the NAS, 1 MiB to 4 GiB in bytes
    (256 MiB at load)."""
    if isinstance(size, bool) or not isinstance(size, int):
        raise TypeError("size must be int, not %s" % _type_name(size))
    if not -2**63 <= size < 2**63:
        raise OverflowError("size out of range: %d" % size)
    _status(lib.ds_set_reply_limit(size))


def set_tls(mode: int, pin: Optional[str] = None) -> None:
    """Chooses the transport of every later exchange with the NAS: TLS_PLAIN
    (0, plain HTTP, the default), TLS_VERIFIED (1, HTTPS with the certificate
    checked against the system's trust store, so $SSL_CERT_FILE and
    $SSL_CERT_DIR apply, read again at each call) or TLS_PINNED (2, HTTPS whose
    certificate must have the SHA-256 fingerprint pin, 64 hex digits; colons,
    spaces and letter case do not matter; chain and name are not checked).
    pin is needed for TLS_PINNED only. Call it before connecting; with HTTPS a
    port below 1 means 5001. Raises ArgumentError for another mode or a
    malformed pin, leaving the setting as it was. A certificate refused later
    makes the login raise TransportError."""
    function = _later(lib.ds_set_tls, "ds_set_tls")
    _status(function(_int_arg(mode, "mode"), _str_arg(pin, "pin")))


def server_fingerprint(host: str, port: int = 0) -> str:
    """The SHA-256 fingerprint of the certificate that host:port shows
    ("AB:CD:...", 95 characters), read over TLS without verifying anything
    (port below 1: 5001). Show it to the user once and pin it with
    set_tls(TLS_PINNED, fingerprint). Leaves the session alone; raises
    TransportError when no TLS server answers there."""
    function = _later(lib.ds_server_fingerprint, "ds_server_fingerprint")
    return _text_result(function(_required_str(host, "host"), _int_arg(port, "port")))


def device_id() -> str:
    """The device id the last login returned ("" when none, or no session).
    A login with a 2-step code gets one; stored and given to set_device_id(),
    it lets later logins skip the code."""
    return _later(lib.ds_device_id, "ds_device_id")().decode("utf-8")


def set_device_id(device_id: Optional[str]) -> None:
    """Makes later logins present this trusted device id, so the NAS asks for
    no 2-step code; None or "" clears it. Raises ArgumentError beyond 511
    bytes (the id then stays as it was). The session in force is kept."""
    function = _later(lib.ds_set_device_id, "ds_set_device_id")
    _status(function(_str_arg(device_id, "device_id")))


def set_device_name(name: str) -> None:
    """The device name that logins with a code or a device id give the NAS:
    1 to 63 printable ASCII characters ("synods" at load), else
    ArgumentError."""
    function = _later(lib.ds_set_device_name, "ds_set_device_name")
    _status(function(_required_str(name, "name")))


def set_auto_relogin(on: bool) -> None:
    """When on (off at load), the logins from now on keep their account and
    password (never a 2-step code) in memory, and a call that finds the
    session ended by the NAS (codes 106, 107, 119) logs in again once, with
    the device id of that login, and repeats itself. A session opened while it
    was off has nothing kept. Turning it off, or disconnect(), wipes them."""
    function = _later(lib.ds_set_auto_relogin, "ds_set_auto_relogin")
    _status(function(1 if on else 0))


def set_keepalive(on: bool) -> None:
    """When on (off at load), each thread keeps its connection to the NAS
    (with its TLS session) open between calls instead of connecting for each
    request."""
    function = _later(lib.ds_set_keepalive, "ds_set_keepalive")
    _status(function(1 if on else 0))


def connect(host: str, port: int, username: str, password: Optional[str] = None,
            otp_code: Optional[str] = None) -> None:
    """Logs in to the NAS at host:port (port below 1: 5000, or 5001 with
    HTTPS), dropping any previous session first. otp_code is the account's
    2-step verification code, when it has one (None or "": none); the NAS then
    trusts this device (see device_id()). A refusal raises NasError: .code 400
    for a wrong account or password, 403 when a code is needed, 404 for a
    wrong code."""
    args = (_required_str(host, "host"), _int_arg(port, "port"),
            _str_arg(username, "username"), _str_arg(password, "password"))
    code = _str_arg(otp_code, "otp_code")
    if not code:
        _status(lib.ds_connect(*args))
    else:
        function = _later(lib.ds_connect_otp, "ds_connect_otp")
        _status(function(*args, code))


def disconnect() -> None:
    """Logs out, when a session exists, and forgets the session."""
    lib.ds_disconnect()


# The session ---------------------------------------------------------------------

def _set_or_reset(function, setter, value) -> None:
    """Applies a Client's setting. An unset one is reset, since another Client
    may have left it on, unless the library lacks the setter (then it is off
    anyway); one that is set raises SynodsError there."""
    if value or function is not None:
        setter(value)


class Client:
    """The session with one NAS, as a context manager:

        with Client("nas.local", user="admin", password=secret) as nas:
            nas.pause_all()

    port below 1 means the library's default (5000, or 5001 with HTTPS).
    https=True verifies the NAS's certificate against the system's trust
    store; pin (a certificate fingerprint, see server_fingerprint()) pins it
    instead and implies HTTPS. otp_code is the account's 2-step verification
    code for the first login, and device_id a trusted device id that a login
    with a code gave before (the device_id property), so that no code is
    needed. keepalive keeps connections open between calls; auto_relogin logs
    in again by itself when the NAS ends the session. timeout, when given, is
    set before logging in.

    Each login sets the transport, keepalive, auto_relogin and device id as
    this Client says, whatever another Client or a set_ function left.
    The library has one session per process: the methods act on the current
    session, whichever Client opened it, and are also module-level functions.
    """

    def __init__(self, host: str, port: int = 0, user: str = "",
                 password: Optional[str] = None, https: bool = False,
                 pin: Optional[str] = None, timeout: Optional[int] = None,
                 otp_code: Optional[str] = None, device_id: Optional[str] = None,
                 keepalive: bool = False, auto_relogin: bool = False) -> None:
        _required_str(host, "host")
        _int_arg(port, "port")
        for value, name in ((user, "user"), (password, "password"), (pin, "pin"),
                            (otp_code, "otp_code"), (device_id, "device_id")):
            _str_arg(value, name)
        if timeout is not None:
            _int_arg(timeout, "timeout")
        self.host, self.port, self.user = host, port, user
        self._password = password
        self.https = bool(https) or pin is not None
        self.pin = pin
        self.timeout = timeout
        self._otp_code = otp_code
        self._trusted_device = device_id
        self.keepalive = bool(keepalive)
        self.auto_relogin = bool(auto_relogin)

    def __repr__(self) -> str:
        return "synods.Client(%r, port=%r, user=%r, https=%r)" % (
            self.host, self.port, self.user, self.https)

    def __enter__(self) -> "Client":
        self.connect()
        return self

    def __exit__(self, *exc_info) -> None:
        self.disconnect()

    def connect(self, otp_code: Optional[str] = None) -> None:
        """Sets the timeout, transport, keepalive, auto_relogin and device id
        of this Client, then logs in, with the 2-step verification code
        otp_code, else the one given to the Client. After a login with a code
        the Client's later logins use the device id it brought instead."""
        if self.timeout is not None:
            set_timeout(self.timeout)
        if self.https:
            set_tls(TLS_PINNED if self.pin is not None else TLS_VERIFIED, self.pin)
        elif lib.ds_set_tls:
            set_tls(TLS_PLAIN)
        _set_or_reset(lib.ds_set_keepalive, set_keepalive, self.keepalive)
        _set_or_reset(lib.ds_set_auto_relogin, set_auto_relogin, self.auto_relogin)
        _set_or_reset(lib.ds_set_device_id, set_device_id, self._trusted_device)
        code = otp_code if otp_code is not None else self._otp_code
        connect(self.host, self.port, self.user, self._password, code)
        if code:
            # The code is good once; the device the NAS now trusts is not.
            self._otp_code = None
            self._trusted_device = device_id() or self._trusted_device

    @staticmethod
    def disconnect() -> None:
        """Logs out, when a session exists, and forgets the session."""
        disconnect()

    @property
    def connected(self) -> bool:
        """True when a session exists."""
        return is_connected()

    @property
    def device_id(self) -> str:
        """The device id the last login returned, "" when none: store it and
        give it as device_id to a later Client to log in without a code."""
        return device_id()

    @staticmethod
    def ping() -> bool:
        """True when the NAS still accepts the session; else False, and
        last_error() says why."""
        return lib.ds_ping() == 1

    # Download tasks

    @staticmethod
    def list_tasks(status: Optional[Ids] = None) -> List[Record]:
        """Every task, or those whose status is one of the words of status (a
        str such as "paused,waiting", or a list of words), as dicts of 23
        members (id, title, status, type, sizes, speeds, destination, ...)."""
        if status is None:
            return _json_result(lib.ds_list_tasks())
        return _json_result(
            lib.ds_list_tasks_filtered(_list_arg(status, "status", "status word", ",")))

    @staticmethod
    def get_task(task_id: str) -> Record:
        """One task by its id, as a dict."""
        return _json_result(lib.ds_get_task(_str_arg(task_id, "task_id")))

    @staticmethod
    def pause(ids: Ids) -> None:
        """Pauses one task id, a comma-joined str of ids, or a list of ids."""
        _status(lib.ds_pause(_ids(ids)))

    @staticmethod
    def resume(ids: Ids) -> None:
        """Resumes tasks, given as for pause()."""
        _status(lib.ds_resume(_ids(ids)))

    @staticmethod
    def delete(ids: Ids, force_complete: bool = False) -> None:
        """Deletes tasks, given as for pause(). force_complete moves the partly
        downloaded files of unfinished tasks to their destination instead of
        discarding them."""
        _status(lib.ds_delete(_ids(ids), 1 if force_complete else 0))

    @staticmethod
    def pause_all() -> int:
        """Pauses every task that is not paused, finished or failed; the
        number of tasks paused."""
        return _count(lib.ds_pause_all())

    @staticmethod
    def resume_all() -> int:
        """Resumes every paused task; the number resumed."""
        return _count(lib.ds_resume_all())

    @staticmethod
    def delete_completed() -> int:
        """Deletes every finished or failed task; the number deleted."""
        return _count(lib.ds_delete_completed())

    @staticmethod
    def add_url(url: str, destination: Optional[str] = None) -> None:
        """Creates a task from a URL or magnet link into destination (a shared
        folder path; None: the NAS's default)."""
        _status(lib.ds_add_url(_str_arg(url, "url"), _str_arg(destination, "destination")))

    @staticmethod
    def add_urls(urls: Union[str, Iterable[str]], destination: Optional[str] = None) -> int:
        """Creates one task per URL (a str of lines, or a list) and returns how
        many were added. Raises when none was; when only some were, the count
        comes back and last_error() names the last entry that failed."""
        text = _list_arg(urls, "urls", "url", "\n")
        added = _count(lib.ds_add_urls(text, _str_arg(destination, "destination")))
        if added == 0:
            raise _error()
        return added

    @staticmethod
    def add_torrent(torrent_path: Union[str, os.PathLike], destination: Optional[str] = None
                    ) -> None:
        """Uploads a local .torrent file (up to 20 MiB) as a new task."""
        if not isinstance(torrent_path, (str, os.PathLike)):
            raise TypeError("torrent_path must be str or a path, not %s"
                            % _type_name(torrent_path))
        path = os.fspath(torrent_path)
        if not isinstance(path, str):
            raise TypeError("torrent_path must be a str path, not %s" % _type_name(path))
        _status(lib.ds_add_torrent(_str_arg(path, "torrent_path"),
                                   _str_arg(destination, "destination")))

    # Server information and settings

    @staticmethod
    def info() -> Record:
        """Download Station's information, as the NAS gives it."""
        return _json_result(lib.ds_info())

    @staticmethod
    def stats() -> Record:
        """The current total download and upload speeds."""
        return _json_result(lib.ds_stats())

    @staticmethod
    def get_config() -> Record:
        """Download Station's configuration, as the NAS gives it."""
        return _json_result(lib.ds_get_config())

    @staticmethod
    def set_speed_limit(download_limit: int = -1, upload_limit: int = -1) -> None:
        """Sets the BitTorrent speed limits in KB/s; a negative limit is left
        unchanged."""
        _status(lib.ds_set_speed_limit(_int_arg(download_limit, "download_limit"),
                                       _int_arg(upload_limit, "upload_limit")))

    @staticmethod
    def get_default_destination() -> str:
        """The default destination; "" when none is set."""
        return _text_result(lib.ds_get_default_destination())

    @staticmethod
    def set_default_destination(destination: str) -> None:
        """Sets the default destination (a shared folder path)."""
        _status(lib.ds_set_default_destination(_str_arg(destination, "destination")))

    # Shared folders

    @staticmethod
    def list_shares() -> List[Record]:
        """The shared folders, as dicts of name, path, desc and isdir."""
        return _json_result(lib.ds_list_shares())

    @staticmethod
    def list_folders(share_path: str) -> List[Record]:
        """The subfolders of share_path, as dicts of name, path and isdir."""
        return _json_result(lib.ds_list_folders(_str_arg(share_path, "share_path")))


# The same calls as functions of the module, for code written before Client.
ping = Client.ping
list_tasks = Client.list_tasks
get_task = Client.get_task
pause = Client.pause
resume = Client.resume
delete = Client.delete
pause_all = Client.pause_all
resume_all = Client.resume_all
delete_completed = Client.delete_completed
add_url = Client.add_url
add_urls = Client.add_urls
add_torrent = Client.add_torrent
info = Client.info
stats = Client.stats
get_config = Client.get_config
set_speed_limit = Client.set_speed_limit
get_default_destination = Client.get_default_destination
set_default_destination = Client.set_default_destination
list_shares = Client.list_shares
list_folders = Client.list_folders


# HTTP transport -------------------------------------------------------------------

def http_request(method: str, host: str, port: int, path: str, cookie: Optional[str] = None,
                 content_type: Optional[str] = None, body: bytes = b"",
                 timeout_sec: int = 10) -> HttpReply:
    """One plain HTTP/1.1 exchange. Returns HttpReply(status_code, headers as
    str, body as bytes); raises SynodsError with the transport's message."""
    if not isinstance(body, (bytes, bytearray)):
        raise TypeError("body must be bytes, not %s" % _type_name(body))
    response = http_response()
    err = ctypes.create_string_buffer(256)
    result = lib.http_request(_str_arg(method, "method"), _str_arg(host, "host"),
                              _int_arg(port, "port"), _str_arg(path, "path"),
                              _str_arg(cookie, "cookie"),
                              _str_arg(content_type, "content_type"), bytes(body), len(body),
                              _int_arg(timeout_sec, "timeout_sec"), ctypes.byref(response),
                              err, len(err))
    try:
        if result != 0:
            raise SynodsError(err.value.decode("utf-8", "replace"))
        headers = ctypes.string_at(response.headers).decode("iso-8859-1") \
            if response.headers else ""
        content = ctypes.string_at(response.body, response.body_len) if response.body else b""
        return HttpReply(response.status_code, headers, content)
    finally:
        lib.http_response_free(ctypes.byref(response))


def url_encode(text: Optional[str]) -> str:
    """text percent-encoded: every byte of its UTF-8 form but A-Z a-z 0-9 - . _ ~."""
    encoded = lib.http_url_encode(_str_arg(text, "text"))
    if not encoded:
        raise OutOfMemory("http_url_encode: out of memory")
    try:
        return ctypes.string_at(encoded).decode("ascii")
    finally:
        _libc.free(encoded)
