"""A thin ctypes binding of synods, the Download Station client library.

The functions mirror the library's ds_ functions without the prefix; JSON
results come back parsed, texts as str. A failure raises SynodsError, which
carries the library's error text. The session is process-wide, as in the
library: connect() once, then call from any number of threads; connect(),
disconnect() and set_timeout() must run while no other thread is inside the
library.

The library is found through $SYNODS_LIBRARY (a full path), else as
libsynods.so.2 next to this file, else on the system's library path.
"""

import ctypes
import ctypes.util
import json
import os
from collections import namedtuple

__all__ = [
    "SynodsError", "HttpReply", "lib", "version", "last_error", "is_connected",
    "set_timeout", "connect", "disconnect", "ping", "list_tasks", "get_task", "pause",
    "resume", "delete", "pause_all", "resume_all", "delete_completed", "add_url",
    "add_urls", "add_torrent", "info", "stats", "get_config", "set_speed_limit",
    "get_default_destination", "set_default_destination", "list_shares", "list_folders",
    "http_request", "url_encode",
]

_SONAME = "libsynods.so.2"
_MAJOR = "2"


class SynodsError(Exception):
    """A failed call. code is the DSM status code when a status call returned
    one, else -1; message is the library's error text for the call."""

    def __init__(self, message, code=-1):
        super().__init__(message)
        self.message = message
        self.code = code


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
    ("ds_is_connected", _int, []),
    ("ds_set_timeout", _int, [_int]),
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


def _candidates():
    path = os.environ.get("SYNODS_LIBRARY")
    if path:
        # An explicit choice that cannot be loaded is an error, not a hint.
        return [path], True
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    found = ctypes.util.find_library("synods")
    return [p for p in (beside if os.path.exists(beside) else None, _SONAME, found) if p], False


def _load():
    names, explicit = _candidates()
    problems = []
    for name in names:
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            if explicit:
                raise
            problems.append(str(error))
            continue
        for function, restype, argtypes in _SIGNATURES:
            entry = getattr(library, function)
            entry.restype = restype
            entry.argtypes = argtypes
        found = library.ds_version().decode()
        if found.split(".")[0] == _MAJOR:
            return library
        problems.append("%s is version %s, not %s.x" % (name, found, _MAJOR))
        if explicit:
            break
    raise OSError("synods library not found: " + "; ".join(problems))


lib = _load()
_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]
_libc.free.restype = None


def _arg(text):
    return None if text is None else text.encode("utf-8")


def _ids(ids):
    return _arg(ids if ids is None or isinstance(ids, str) else ",".join(ids))


def _error(code=-1):
    return SynodsError(lib.ds_last_error().decode("utf-8", "replace"), code)


def _status(result):
    """A status call: 0, a DSM status code, or -1."""
    if result != 0:
        raise _error(result if result > 0 else -1)


def _count(result):
    if result < 0:
        raise _error()
    return result


def _text_result(result):
    # The error text, not the result, tells a failure from an empty result.
    if lib.ds_last_error():
        raise _error()
    return result.decode("utf-8")


def _json_result(result):
    return json.loads(_text_result(result))


# Session and library state -------------------------------------------------

def version():
    return lib.ds_version().decode("utf-8")


def last_error():
    """The calling thread's error text from its last call; "" when none."""
    return lib.ds_last_error().decode("utf-8", "replace")


def is_connected():
    return lib.ds_is_connected() == 1


def set_timeout(seconds):
    _status(lib.ds_set_timeout(seconds))


def connect(host, port, username, password=None):
    _status(lib.ds_connect(_arg(host), port, _arg(username), _arg(password)))


def disconnect():
    lib.ds_disconnect()


def ping():
    """True when the NAS still accepts the session; else False, and
    last_error() says why."""
    return lib.ds_ping() == 1


# Download tasks ---------------------------------------------------------------

def list_tasks(status=None):
    """Every task, or those whose status is one of the words of status (a str
    such as "paused,waiting", or a list of words), as a list of dicts."""
    if status is None:
        return _json_result(lib.ds_list_tasks())
    return _json_result(lib.ds_list_tasks_filtered(_ids(status)))


def get_task(task_id):
    return _json_result(lib.ds_get_task(_arg(task_id)))


def pause(ids):
    """Pauses one task id, a comma-joined str of ids, or a list of ids."""
    _status(lib.ds_pause(_ids(ids)))


def resume(ids):
    _status(lib.ds_resume(_ids(ids)))


def delete(ids, force_complete=False):
    _status(lib.ds_delete(_ids(ids), 1 if force_complete else 0))


def pause_all():
    """The number of tasks paused."""
    return _count(lib.ds_pause_all())


def resume_all():
    return _count(lib.ds_resume_all())


def delete_completed():
    return _count(lib.ds_delete_completed())


def add_url(url, destination=None):
    _status(lib.ds_add_url(_arg(url), _arg(destination)))


def add_urls(urls, destination=None):
    """Adds one task per URL (a str of lines or a list) and returns how many
    were added. 0 means every entry failed: last_error() holds the last
    failure's text, as it does when only the last entry failed."""
    text = urls if isinstance(urls, str) else "\n".join(urls)
    return _count(lib.ds_add_urls(_arg(text), _arg(destination)))


def add_torrent(torrent_path, destination=None):
    _status(lib.ds_add_torrent(_arg(os.fspath(torrent_path)), _arg(destination)))


# Server information and settings ----------------------------------------------

def info():
    return _json_result(lib.ds_info())


def stats():
    return _json_result(lib.ds_stats())


def get_config():
    return _json_result(lib.ds_get_config())


def set_speed_limit(download_limit=-1, upload_limit=-1):
    """A negative limit is left unchanged."""
    _status(lib.ds_set_speed_limit(download_limit, upload_limit))


def get_default_destination():
    """The default destination; "" when none is set."""
    return _text_result(lib.ds_get_default_destination())


def set_default_destination(destination):
    _status(lib.ds_set_default_destination(_arg(destination)))


# Shared folders -----------------------------------------------------------------

def list_shares():
    return _json_result(lib.ds_list_shares())


def list_folders(share_path):
    return _json_result(lib.ds_list_folders(_arg(share_path)))


# HTTP transport -------------------------------------------------------------------

def http_request(method, host, port, path, cookie=None, content_type=None, body=b"",
                 timeout_sec=10):
    """One HTTP/1.1 exchange. Returns HttpReply(status_code, headers as str,
    body as bytes); raises SynodsError with the transport's message."""
    response = http_response()
    err = ctypes.create_string_buffer(256)
    result = lib.http_request(_arg(method), _arg(host), port, _arg(path), _arg(cookie),
                              _arg(content_type), body, len(body), timeout_sec,
                              ctypes.byref(response), err, len(err))
    try:
        if result != 0:
            raise SynodsError(err.value.decode("utf-8", "replace"))
        headers = ctypes.string_at(response.headers).decode("iso-8859-1") \
            if response.headers else ""
        content = ctypes.string_at(response.body, response.body_len) if response.body else b""
        return HttpReply(response.status_code, headers, content)
    finally:
        lib.http_response_free(ctypes.byref(response))


def url_encode(text):
    """text percent-encoded: every byte of its UTF-8 form but A-Z a-z 0-9 - . _ ~."""
    encoded = lib.http_url_encode(_arg(text))
    if not encoded:
        raise MemoryError("http_url_encode")
    try:
        return ctypes.string_at(encoded).decode("ascii")
    finally:
        _libc.free(encoded)
