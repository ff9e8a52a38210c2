"""A ctypes binding of synods, the Download Station client library.

    import synods

    with synods.Client("nas.local", user="admin", password=secret) as nas:
        for task in nas.list_tasks("downloading"):
            print(task["id"], task["title"], task["progress"])

A Client logs in when its with block starts and out when it ends. Records come
back as dicts (JSON parsed), texts as str. A failure raises a subclass of
SynodsError for its kind: ArgumentError, NotConnected, TransportError,
ProtocolError, NasError (.code is the NAS's status code), OutOfMemory or
InternalError (a fault inside the library); a kind this module does not know
raises SynodsError itself. Arguments of the wrong type raise TypeError before
the library is called.

Sessions and threads. Each Client has a session of its own in the library,
made when it first connects and freed by close() or the end of its with
block, and runs each of its calls on that session in the calling thread. So
Clients for several NASes, or several accounts, work at once, from one thread
or from many, and one Client may be used from several threads at once. The
module-level functions (connect(), list_tasks(), set_timeout(), ...) act on
the library's process session (session 0), as they did before Clients had
sessions of their own. Every call may run on many threads at once, connecting,
disconnecting and the set_ functions included: a session and its settings
are one value that those replace whole, and a call finishes on the value in
force when it started. Error texts (last_error()) are per thread.

In the library, a thread acts on its current session. A Client's call makes
the Client's session the calling thread's current one and leaves it so (going
back would empty the thread's error text); the module-level functions choose
session 0 again before each call. Only code that calls synods.lib directly
sees the difference. With an older library, one without sessions, every
Client shares session 0, as before.

The library is loaded from $SYNODS_LIBRARY (a path), else from a copy (or a
link) beside this module, else where the system's library search finds
libsynods.so.2 (ctypes.util.find_library, then the dynamic loader's own path).
A module installed with its library so loads that library, whatever other
one the system has.
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import functools
import inspect
import json
import math
import os
import signal
import threading
import time
from collections import namedtuple
from typing import Any, Dict, Iterable, List, Optional, Union

__version__ = "2.2.0"

__all__ = [
    "Client", "SynodsError", "ArgumentError", "NotConnected", "TransportError",
    "ProtocolError", "NasError", "OutOfMemory", "InternalError", "HttpReply", "lib", "version",
    "last_error",
    "is_connected", "set_timeout", "set_deadline", "set_reply_limit", "set_tls",
    "server_fingerprint", "device_id",
    "set_device_id", "set_device_name", "set_auto_relogin", "set_keepalive", "connect",
    "disconnect", "ping", "list_tasks", "get_task", "pause", "resume", "delete", "pause_all",
    "resume_all", "delete_completed", "add_url", "add_urls", "add_torrent", "info", "stats",
    "get_config", "set_speed_limit", "get_default_destination", "set_default_destination",
    "list_shares", "list_folders", "task_details", "set_destination", "schedule",
    "set_schedule", "search", "search_start", "search_results", "search_clean",
    "search_engines", "rss_sites", "rss_refresh", "rss_items", "http_request", "url_encode",
    "TLS_PLAIN", "TLS_VERIFIED", "TLS_PINNED",
]

_SONAME = "libsynods.so.2"
# The oldest library with every function of _SIGNATURES.
_OLDEST = (2, 1)

Record = Dict[str, Any]
Ids = Union[str, Iterable[str]]

# The library's error kinds (ds_last_error_kind).
_KIND_ARGUMENT, _KIND_NOT_CONNECTED, _KIND_TRANSPORT, _KIND_PROTOCOL, _KIND_NAS, \
    _KIND_MEMORY, _KIND_INTERNAL = range(1, 8)

# The session every thread starts on, and the one the module-level functions use.
_PROCESS_SESSION = 0

# Seconds between two looks at a running search's results.
_SEARCH_POLL = 0.5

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


class InternalError(SynodsError):
    """A fault inside the library ("Internal error: ..."): the call did not
    complete. Worth reporting with the message."""


_KIND_CLASSES = {
    _KIND_ARGUMENT: ArgumentError,
    _KIND_NOT_CONNECTED: NotConnected,
    _KIND_TRANSPORT: TransportError,
    _KIND_PROTOCOL: ProtocolError,
    _KIND_NAS: NasError,
    _KIND_MEMORY: OutOfMemory,
    _KIND_INTERNAL: InternalError,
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
    ("ds_session_new", _int, []),
    ("ds_session_use", _int, [_int]),
    ("ds_session_current", _int, []),
    ("ds_session_free", _int, [_int]),
    ("ds_task_details", _text, [_text]),
    ("ds_set_destination", _int, [_text, _text]),
    ("ds_create_task", _text, [_text, _text]),
    ("ds_schedule", _text, []),
    ("ds_set_schedule", _int, [_int, _int]),
    ("ds_search_start", _text, [_text]),
    ("ds_search_results", _text, [_text, _int, _int]),
    ("ds_search_clean", _int, [_text]),
    ("ds_search_modules", _text, []),
    ("ds_rss_sites", _text, []),
    ("ds_rss_refresh", _int, [_text]),
    ("ds_rss_items", _text, [_text, _int, _int]),
]


def _candidates():
    path = os.environ.get("SYNODS_LIBRARY")
    if path:
        # An explicit choice that cannot be loaded is an error, not a hint.
        return [path], True
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    found = ctypes.util.find_library("synods")
    names = [beside if os.path.exists(beside) else None, found, _SONAME]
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
                raise OSError("SYNODS_LIBRARY names %s, which cannot be loaded: %s"
                              % (name, error)) from error
            problems.append(str(error))
            continue
        found = library.ds_version().decode()
        if _compatible(found):
            return library
        problems.append("%s is version %s, not %d.%d or a later %d.x"
                        % (name, found, _OLDEST[0], _OLDEST[1], _OLDEST[0]))
        if explicit:
            break
    raise OSError("synods library not found (%s): install libsynods2 (or the library built"
                  " from the source with cmake --install), or set SYNODS_LIBRARY to the path"
                  " of libsynods.so.2" % ("; ".join(problems) or "no candidate"))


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


def _site_id(value, name: str = "site_id") -> bytes:
    """An id the NAS may give as a number or a text, as the library's text."""
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value).encode("ascii")
    if not isinstance(value, str):
        raise TypeError("%s must be str or int, not %s" % (name, _type_name(value)))
    return _str_arg(value, name)


def _seconds_arg(value, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number, not %s" % (name, _type_name(value)))
    if math.isnan(value) or value < 0:
        raise ValueError("%s must be 0 or more seconds, not %r" % (name, value))
    return float(value)


def _limit_arg(value, name: str) -> int:
    """A count of at least 1 as the library takes it; None: all (-1)."""
    if value is None:
        return -1
    if _int_arg(value, name) < 1:
        raise ValueError("%s must be 1 or more, or None for all, not %d" % (name, value))
    return value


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
    text = _text_result(result)
    try:
        return json.loads(text)
    except RecursionError:
        # Python's json recurses once per level; the library reads and
        # writes any depth, so the fault is the NAS's reply, not the host's.
        raise ProtocolError("Result nested too deeply for Python's json", -1,
                            _KIND_PROTOCOL) from None


def _later(function, name: str):
    """A function of a newer library than the one loaded raises SynodsError."""
    if function is None:
        raise SynodsError("%s is not in the loaded synods library (version %s)"
                          % (name, version()))
    return function


# Sessions ----------------------------------------------------------------------

def _has_sessions() -> bool:
    return lib.ds_session_current is not None


def _use(session: int) -> None:
    """Makes session the calling thread's current one in the library, unless
    it is already (choosing one empties the thread's error text)."""
    if _has_sessions() and lib.ds_session_current() != session:
        if lib.ds_session_use(session) != 0:
            raise _error()


def _on_process_session(function):
    """function as a module-level one that acts on session 0; its
    __wrapped__ is function itself, which acts on the current session."""

    @functools.wraps(function)
    def on_process_session(*args, **kwargs):
        _use(_PROCESS_SESSION)
        return function(*args, **kwargs)

    return on_process_session


def _here(function):
    """The module-level function as it acts on the current session."""
    return function.__wrapped__


# The process session and the library -------------------------------------------

def version() -> str:
    """The library's version text, such as "2.2.0"."""
    return lib.ds_version().decode("utf-8")


def last_error() -> str:
    """The calling thread's error text from its last call; "" when none."""
    return lib.ds_last_error().decode("utf-8", "replace")


@_on_process_session
def is_connected() -> bool:
    """True when the process session is logged in (has a session id)."""
    return lib.ds_is_connected() == 1


@_on_process_session
def set_timeout(seconds: int) -> None:
    """Sets the timeout of each network wait, 1 to 300 seconds (10 at load)."""
    _status(lib.ds_set_timeout(_int_arg(seconds, "seconds")))


@_on_process_session
def set_deadline(seconds: int) -> None:
    """Sets the deadline of one whole exchange with the NAS (connect, send and
    the whole reply), 1 to 3600 seconds (300 at load)."""
    _status(lib.ds_set_deadline(_int_arg(seconds, "seconds")))


@_on_process_session
def set_reply_limit(size: int) -> None:
    """Sets the largest reply taken from the NAS, 1 MiB to 4 GiB in bytes
    (256 MiB at load)."""
    if isinstance(size, bool) or not isinstance(size, int):
        raise TypeError("size must be int, not %s" % _type_name(size))
    if not -2**63 <= size < 2**63:
        raise OverflowError("size out of range: %d" % size)
    _status(lib.ds_set_reply_limit(size))


@_on_process_session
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


@_on_process_session
def server_fingerprint(host: str, port: int = 0) -> str:
    """The SHA-256 fingerprint of the certificate that host:port shows
    ("AB:CD:...", 95 characters), read over TLS without verifying anything
    (port below 1: 5001). Show it to the user once and pin it with
    set_tls(TLS_PINNED, fingerprint). Waits as long as the process session's
    timeout and leaves the session alone; raises TransportError when no TLS
    server answers there."""
    function = _later(lib.ds_server_fingerprint, "ds_server_fingerprint")
    return _text_result(function(_required_str(host, "host"), _int_arg(port, "port")))


@_on_process_session
def device_id() -> str:
    """The device id the last login returned ("" when none, or no session).
    A login with a 2-step code gets one; stored and given to set_device_id(),
    it lets later logins skip the code."""
    return _later(lib.ds_device_id, "ds_device_id")().decode("utf-8")


@_on_process_session
def set_device_id(device_id: Optional[str]) -> None:
    """Makes later logins present this trusted device id, so the NAS asks for
    no 2-step code; None or "" clears it. Raises ArgumentError beyond 511
    bytes (the id then stays as it was). The session in force is kept."""
    function = _later(lib.ds_set_device_id, "ds_set_device_id")
    _status(function(_str_arg(device_id, "device_id")))


@_on_process_session
def set_device_name(name: str) -> None:
    """The device name that logins with a code or a device id give the NAS:
    1 to 63 printable ASCII characters ("synods" at load), else
    ArgumentError."""
    function = _later(lib.ds_set_device_name, "ds_set_device_name")
    _status(function(_required_str(name, "name")))


@_on_process_session
def set_auto_relogin(on: bool) -> None:
    """When on (off at load), the logins from now on keep their account and
    password (never a 2-step code) in memory, and a call that finds the
    session ended by the NAS (codes 106, 107, 119) logs in again once, with
    the device id of that login, and repeats itself. A session opened while it
    was off has nothing kept. Turning it off, or disconnect(), wipes them."""
    function = _later(lib.ds_set_auto_relogin, "ds_set_auto_relogin")
    _status(function(1 if on else 0))


@_on_process_session
def set_keepalive(on: bool) -> None:
    """When on (off at load), each thread keeps its connection to the NAS
    (with its TLS session) open between calls instead of connecting for each
    request."""
    function = _later(lib.ds_set_keepalive, "ds_set_keepalive")
    _status(function(1 if on else 0))


@_on_process_session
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


@_on_process_session
def disconnect() -> None:
    """Logs the process session out, when it is logged in."""
    lib.ds_disconnect()


# Clients -----------------------------------------------------------------------

def _set_or_reset(function, setter, value) -> None:
    """Applies a Client's setting. An unset one is reset, since the session
    may have had it on before, unless the library lacks the setter (then it
    is off anyway); one that is set raises SynodsError there."""
    if value or function is not None:
        setter(value)


def _listed(data: Any, member: str) -> List[Record]:
    """The list that data holds under member; [] when there is none."""
    value = data.get(member) if isinstance(data, dict) else None
    return value if isinstance(value, list) else []


@contextlib.contextmanager
def _interrupts_held():
    """Holds SIGINT's Python handler (KeyboardInterrupt) back until the block
    ends, then runs it: what the block made is in the caller's hands by then.
    Only the main thread runs signal handlers, so elsewhere nothing changes;
    nor when SIGINT has no Python handler (ignored or the default action)."""
    previous = signal.getsignal(signal.SIGINT)
    if threading.current_thread() is not threading.main_thread() or not callable(previous):
        yield
        return
    held = []
    signal.signal(signal.SIGINT, lambda signum, frame: held.append((signum, frame)))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)
        if held:
            previous(*held[0])


class Client:
    """A session with one NAS, as a context manager:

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

    Each Client has its own session in the library: made by its first
    connect() (or with block), freed by close() or the end of the with block,
    made anew by a later connect(). Its settings are its own, set at each
    login as this Client says; two Clients never share a session, nor a
    session the module-level functions use. One Client may be used from
    several threads at once: each call runs on the Client's session in the
    calling thread. After close() its calls raise NotConnected (ping() and
    connected give False) without calling the library. A Client neither
    closed nor used in a with block keeps its session until the process ends.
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
        self._lock = threading.Lock()
        # A library without sessions has only the process session, shared.
        self._session = None if _has_sessions() else _PROCESS_SESSION

    @classmethod
    def _on_process_session(cls) -> "Client":
        """The Client that the module-level functions are: session 0, never
        freed."""
        client = cls.__new__(cls)
        client._lock = threading.Lock()
        client._session = _PROCESS_SESSION
        return client

    def __repr__(self) -> str:
        return "synods.Client(%r, port=%r, user=%r, https=%r)" % (
            self.host, self.port, self.user, self.https)

    def __enter__(self) -> "Client":
        try:
            self.connect()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def _enter(self) -> None:
        """Makes this Client's session the calling thread's current one."""
        session = self._session
        if session is None:
            raise NotConnected("Not connected to NAS", -1, _KIND_NOT_CONNECTED)
        _use(session)

    def _open(self) -> None:
        """Gives the Client a new session when it has none."""
        with self._lock:
            if self._session is None:
                session = lib.ds_session_new()
                if session < 0:
                    raise _error()
                self._session = session

    @property
    def session(self) -> Optional[int]:
        """The library's id of this Client's session (see ds_session_use):
        None before the first connect() and after close(); 0, the process
        session, with a library that has no sessions."""
        return self._session

    def connect(self, otp_code: Optional[str] = None) -> None:
        """Sets the timeout, transport, keepalive, auto_relogin and device id
        of this Client, then logs in, with the 2-step verification code
        otp_code, else the one given to the Client. After a login with a code
        the Client's later logins use the device id it brought instead. The
        Client's session stays when the login fails (close() frees it)."""
        self._open()
        self._enter()
        if self.timeout is not None:
            _here(set_timeout)(self.timeout)
        if self.https:
            _here(set_tls)(TLS_PINNED if self.pin is not None else TLS_VERIFIED, self.pin)
        elif lib.ds_set_tls:
            _here(set_tls)(TLS_PLAIN)
        _set_or_reset(lib.ds_set_keepalive, _here(set_keepalive), self.keepalive)
        _set_or_reset(lib.ds_set_auto_relogin, _here(set_auto_relogin), self.auto_relogin)
        _set_or_reset(lib.ds_set_device_id, _here(set_device_id), self._trusted_device)
        code = otp_code if otp_code is not None else self._otp_code
        _here(connect)(self.host, self.port, self.user, self._password, code)
        if code:
            # The code is good once; the device the NAS now trusts is not.
            self._otp_code = None
            self._trusted_device = _here(device_id)() or self._trusted_device

    def disconnect(self) -> None:
        """Logs out, when logged in, and keeps the session with its settings
        for a later connect()."""
        if self._session is not None:
            self._enter()
            lib.ds_disconnect()

    def close(self) -> None:
        """Logs out and frees this Client's session (its kept connections and
        kept password with it); calls still running on it finish on it. The
        calling thread goes back to session 0 and its error text is empty.
        Closing a closed Client does nothing. With a library without
        sessions: disconnect()."""
        with self._lock:
            session = self._session
            if session != _PROCESS_SESSION:
                self._session = None
        if session is None:
            return
        if session == _PROCESS_SESSION:
            _use(_PROCESS_SESSION)
            lib.ds_disconnect()
            return
        if lib.ds_session_free(session) != 0:
            raise _error()
        if lib.ds_session_current() == session:
            lib.ds_session_use(_PROCESS_SESSION)

    @property
    def connected(self) -> bool:
        """True when the Client's session is logged in."""
        if self._session is None:
            return False
        self._enter()
        return lib.ds_is_connected() == 1

    @property
    def device_id(self) -> str:
        """The device id the last login returned, "" when none: store it and
        give it as device_id to a later Client to log in without a code."""
        if self._session is None:
            return ""
        self._enter()
        return _here(device_id)()

    def ping(self) -> bool:
        """True when the NAS still accepts the session; else False, and
        last_error() says why (unless the Client is closed)."""
        if self._session is None:
            return False
        self._enter()
        return lib.ds_ping() == 1

    # Download tasks

    def list_tasks(self, status: Optional[Ids] = None) -> List[Record]:
        """Every task, or those whose status is one of the words of status (a
        str such as "paused,waiting", or a list of words), as dicts of 23
        members (id, title, status, type, sizes, speeds, destination, ...)."""
        words = None if status is None else _list_arg(status, "status", "status word", ",")
        self._enter()
        if words is None:
            return _json_result(lib.ds_list_tasks())
        return _json_result(lib.ds_list_tasks_filtered(words))

    def get_task(self, task_id: str) -> Record:
        """One task by its id, as a dict."""
        task = _str_arg(task_id, "task_id")
        self._enter()
        return _json_result(lib.ds_get_task(task))

    def task_details(self, task_id: str) -> Record:
        """One task in full: the 23 members of get_task() in its order, then
        "files" (each index, name, size, size_downloaded, progress and
        priority: "skip", "low", "normal", "high" or ""), "trackers" (each url,
        status, seeds, peers, update_timer) and "peers" (each address, agent,
        progress, speed_download, speed_upload), lists that are [] when the
        NAS gave none. Fails as get_task() does."""
        task = _str_arg(task_id, "task_id")
        function = _later(lib.ds_task_details, "ds_task_details")
        self._enter()
        return _json_result(function(task))

    def pause(self, ids: Ids) -> None:
        """Pauses one task id, a comma-joined str of ids, or a list of ids."""
        chosen = _ids(ids)
        self._enter()
        _status(lib.ds_pause(chosen))

    def resume(self, ids: Ids) -> None:
        """Resumes tasks, given as for pause()."""
        chosen = _ids(ids)
        self._enter()
        _status(lib.ds_resume(chosen))

    def delete(self, ids: Ids, force_complete: bool = False) -> None:
        """Deletes tasks, given as for pause(). force_complete moves the partly
        downloaded files of unfinished tasks to their destination instead of
        discarding them."""
        chosen = _ids(ids)
        self._enter()
        _status(lib.ds_delete(chosen, 1 if force_complete else 0))

    def set_destination(self, ids: Ids, folder: str) -> None:
        """Moves tasks, given as for pause(), to folder (a shared folder path;
        leading slashes do not matter). An empty folder raises ArgumentError;
        one the NAS does not have raises NasError (code 403), as does an
        unknown task (404)."""
        args = (_ids(ids), _str_arg(folder, "folder"))
        function = _later(lib.ds_set_destination, "ds_set_destination")
        self._enter()
        _status(function(*args))

    def pause_all(self) -> int:
        """Pauses every task that is not paused, finished or failed; the
        number of tasks paused."""
        self._enter()
        return _count(lib.ds_pause_all())

    def resume_all(self) -> int:
        """Resumes every paused task; the number resumed."""
        self._enter()
        return _count(lib.ds_resume_all())

    def delete_completed(self) -> int:
        """Deletes every finished or failed task; the number deleted."""
        self._enter()
        return _count(lib.ds_delete_completed())

    def add_url(self, url: str, destination: Optional[str] = None) -> str:
        """Creates a task from a URL or magnet link into destination (a shared
        folder path; None: the NAS's default) and returns the new task's id.
        The id is "" when it is unknown although the task was added: an older
        NAS that does not tell it, where no listed task matched the URL, or an
        older library without ds_create_task."""
        args = (_str_arg(url, "url"), _str_arg(destination, "destination"))
        self._enter()
        if lib.ds_create_task is None:
            _status(lib.ds_add_url(*args))
            return ""
        return _text_result(lib.ds_create_task(*args))

    def add_urls(self, urls: Union[str, Iterable[str]], destination: Optional[str] = None
                 ) -> int:
        """Creates one task per URL (a str of lines, or a list) and returns how
        many were added. Raises when none was; when only some were, the count
        comes back and last_error() names the last entry that failed."""
        args = (_list_arg(urls, "urls", "url", "\n"), _str_arg(destination, "destination"))
        self._enter()
        added = _count(lib.ds_add_urls(*args))
        if added == 0:
            raise _error()
        return added

    def add_torrent(self, torrent_path: Union[str, os.PathLike],
                    destination: Optional[str] = None) -> None:
        """Uploads a local .torrent file (up to 20 MiB) as a new task."""
        if not isinstance(torrent_path, (str, os.PathLike)):
            raise TypeError("torrent_path must be str or a path, not %s"
                            % _type_name(torrent_path))
        path = os.fspath(torrent_path)
        if not isinstance(path, str):
            raise TypeError("torrent_path must be a str path, not %s" % _type_name(path))
        args = (_str_arg(path, "torrent_path"), _str_arg(destination, "destination"))
        self._enter()
        _status(lib.ds_add_torrent(*args))

    # Search

    def search(self, keyword: str, timeout: float = 60.0, limit: Optional[int] = None
               ) -> List[Record]:
        """Searches the NAS's enabled search engines for keyword and returns
        the results, the most seeded first, at most limit of them (None: all):
        the NAS's dicts (title, dlurl: the link to give add_url(), size,
        seeds, leechs, date, module_title, ...). Waits until the NAS says the
        search is finished, or timeout seconds have passed (then returns the
        results so far), and cleans the search up on the NAS at the end, also
        when a call fails or KeyboardInterrupt arrives (that is what is then
        raised, whatever the clean-up gives; a Ctrl-C while the NAS starts the
        search takes effect once its id has come); a clean-up that fails after the
        results came raises its error. An empty keyword raises ArgumentError
        with nothing sent."""
        wait = _seconds_arg(timeout, "timeout")
        _limit_arg(limit, "limit")  # refused before the search starts
        search_id = None
        try:
            # A Ctrl-C while the NAS starts the search waits until its id is
            # known, so that the clean-up below can forget it.
            with _interrupts_held():
                search_id = self.search_start(keyword)
            deadline = time.monotonic() + wait
            while True:
                found = self.search_results(search_id, 0, limit)
                left = deadline - time.monotonic()
                if found.get("finished") is True or left <= 0:
                    break
                time.sleep(min(_SEARCH_POLL, left))
        except BaseException:
            if search_id is not None:
                try:
                    self.search_clean(search_id)
                except SynodsError:
                    pass  # the failure that ended the search is the one to report
            raise
        self.search_clean(search_id)
        return _listed(found, "items")

    def search_start(self, keyword: str) -> str:
        """Starts a search on the enabled engines and returns its id, for
        search_results() and search_clean(); search() does all three."""
        text = _str_arg(keyword, "keyword")
        function = _later(lib.ds_search_start, "ds_search_start")
        self._enter()
        return _text_result(function(text))

    def search_results(self, search_id: str, offset: int = 0, limit: Optional[int] = None
                       ) -> Record:
        """What a search has found so far, as the NAS gives it: finished (a
        bool), total, offset and items (the most seeded first), from offset,
        at most limit items (None: all)."""
        args = (_str_arg(search_id, "search_id"), _int_arg(offset, "offset"),
                _limit_arg(limit, "limit"))
        function = _later(lib.ds_search_results, "ds_search_results")
        self._enter()
        return _json_result(function(*args))

    def search_clean(self, search_id: str) -> None:
        """Makes the NAS forget a search and its results."""
        search = _str_arg(search_id, "search_id")
        function = _later(lib.ds_search_clean, "ds_search_clean")
        self._enter()
        _status(function(search))

    def search_engines(self) -> List[Record]:
        """The NAS's search engines, as it gives them (each with its id,
        title and whether it is enabled: search() asks the enabled ones)."""
        function = _later(lib.ds_search_modules, "ds_search_modules")
        self._enter()
        data = _json_result(function())
        return data if isinstance(data, list) else _listed(data, "modules")

    # RSS feeds

    def rss_sites(self) -> List[Record]:
        """The RSS sites the NAS follows, as it gives them (each with its id,
        title, url, last_update time and is_updating)."""
        function = _later(lib.ds_rss_sites, "ds_rss_sites")
        self._enter()
        return _listed(_json_result(function()), "sites")

    def rss_refresh(self, site_id: Union[str, int]) -> None:
        """Has the NAS fetch an RSS site (its id from rss_sites()) again."""
        site = _site_id(site_id)
        function = _later(lib.ds_rss_refresh, "ds_rss_refresh")
        self._enter()
        _status(function(site))

    def rss_items(self, site_id: Union[str, int]) -> List[Record]:
        """Every item of an RSS site, as the NAS gives them (each with its
        title, download_uri, external_link, size and time); add one with
        add_url(item["download_uri"])."""
        site = _site_id(site_id)
        function = _later(lib.ds_rss_items, "ds_rss_items")
        self._enter()
        return _listed(_json_result(function(site, 0, -1)), "feeds")

    # Server information and settings

    def info(self) -> Record:
        """Download Station's information, as the NAS gives it."""
        self._enter()
        return _json_result(lib.ds_info())

    def stats(self) -> Record:
        """The current total download and upload speeds."""
        self._enter()
        return _json_result(lib.ds_stats())

    def get_config(self) -> Record:
        """Download Station's configuration, as the NAS gives it."""
        self._enter()
        return _json_result(lib.ds_get_config())

    def set_speed_limit(self, download_limit: int = -1, upload_limit: int = -1) -> None:
        """Sets the BitTorrent speed limits in KB/s; a negative limit is left
        unchanged."""
        limits = (_int_arg(download_limit, "download_limit"),
                  _int_arg(upload_limit, "upload_limit"))
        self._enter()
        _status(lib.ds_set_speed_limit(*limits))

    def get_default_destination(self) -> str:
        """The default destination; "" when none is set."""
        self._enter()
        return _text_result(lib.ds_get_default_destination())

    def set_default_destination(self, destination: str) -> None:
        """Sets the default destination (a shared folder path)."""
        folder = _str_arg(destination, "destination")
        self._enter()
        _status(lib.ds_set_default_destination(folder))

    def schedule(self) -> Record:
        """The download schedule's settings, as the NAS gives them (typically
        enabled and emule_enabled, bools)."""
        function = _later(lib.ds_schedule, "ds_schedule")
        self._enter()
        return _json_result(function())

    def set_schedule(self, enabled: bool, emule_enabled: bool = False) -> None:
        """Turns the download schedule on or off, and its eMule part."""
        function = _later(lib.ds_set_schedule, "ds_set_schedule")
        self._enter()
        _status(function(1 if enabled else 0, 1 if emule_enabled else 0))

    # Shared folders

    def list_shares(self) -> List[Record]:
        """The shared folders, as dicts of name, path, desc and isdir."""
        self._enter()
        return _json_result(lib.ds_list_shares())

    def list_folders(self, share_path: str) -> List[Record]:
        """The subfolders of share_path, as dicts of name, path and isdir."""
        path = _str_arg(share_path, "share_path")
        self._enter()
        return _json_result(lib.ds_list_folders(path))


# The operations as functions of the module, on the process session (session 0),
# for code written before Client had a session of its own.
_process = Client._on_process_session()


def _module_function(method):
    """A Client method as a function of the module, acting on session 0."""

    @functools.wraps(method)
    def function(*args, **kwargs):
        return method(_process, *args, **kwargs)

    # Its signature is the method's without self.
    del function.__wrapped__
    signature = inspect.signature(method)
    function.__signature__ = signature.replace(
        parameters=list(signature.parameters.values())[1:])
    function.__qualname__ = method.__name__
    return function


ping = _module_function(Client.ping)
list_tasks = _module_function(Client.list_tasks)
get_task = _module_function(Client.get_task)
task_details = _module_function(Client.task_details)
pause = _module_function(Client.pause)
resume = _module_function(Client.resume)
delete = _module_function(Client.delete)
set_destination = _module_function(Client.set_destination)
pause_all = _module_function(Client.pause_all)
resume_all = _module_function(Client.resume_all)
delete_completed = _module_function(Client.delete_completed)
add_url = _module_function(Client.add_url)
add_urls = _module_function(Client.add_urls)
add_torrent = _module_function(Client.add_torrent)
search = _module_function(Client.search)
search_start = _module_function(Client.search_start)
search_results = _module_function(Client.search_results)
search_clean = _module_function(Client.search_clean)
search_engines = _module_function(Client.search_engines)
rss_sites = _module_function(Client.rss_sites)
rss_refresh = _module_function(Client.rss_refresh)
rss_items = _module_function(Client.rss_items)
info = _module_function(Client.info)
stats = _module_function(Client.stats)
get_config = _module_function(Client.get_config)
set_speed_limit = _module_function(Client.set_speed_limit)
get_default_destination = _module_function(Client.get_default_destination)
set_default_destination = _module_function(Client.set_default_destination)
schedule = _module_function(Client.schedule)
set_schedule = _module_function(Client.set_schedule)
list_shares = _module_function(Client.list_shares)
list_folders = _module_function(Client.list_folders)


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
