// Package synods controls a NAS's Download Station through the synods
// library (libsynods), with typed tasks and typed errors.
//
//	c, err := synods.Dial(synods.Options{Host: "nas.local", User: "admin", Password: pw})
//	if err != nil {
//		return err
//	}
//	defer c.Close()
//	tasks, err := c.ListTasks("downloading")
//
// Every failure is a *Error: act on its Kind and, for KindNAS, its Code (the
// NAS's status code). errors.Is(err, ErrNotConnected) tells a closed Client.
//
// Sessions and threads. Each Client has a session of its own in the library.
// The library keeps the current session, the result text and the error per
// OS thread, and goroutines move between OS threads, so every method runs as
// one section locked to its OS thread (runtime.LockOSThread) that makes the
// Client's session current, calls the library and copies the result and the
// error out before it unlocks. A Client is safe for use by many goroutines at
// once, and Clients for several NASes work side by side.
//
// The library is found with pkg-config (the package "synods"); see the
// README for building against a library installed under a prefix of your own.
package synods

// #cgo pkg-config: synods
// #include <stdlib.h>
// #include <string.h>
// #include <synods.h>
import "C"

import (
	"encoding/json"
	"math"
	"runtime"
	"strconv"
	"strings"
	"sync/atomic"
	"time"
	"unsafe"
)

// The session every thread starts on; the package-level functions use it.
const processSession = 0

// Version is the library's version text, such as "2.2.0".
func Version() string {
	return C.GoString(C.ds_version())
}

// ServerFingerprint connects to host:port with TLS (port below 1: 5001),
// verifying nothing, and returns the SHA-256 fingerprint of the server's
// certificate ("AB:CD:...", 95 characters): show it to the user once and give
// it as Options.Pin. It waits as long as the library's default timeout (10
// seconds per wait).
func ServerFingerprint(host string, port int) (string, error) {
	a := newArgs("host", host)
	defer a.free()
	p, err := cInt("port", port)
	if a.err != nil || err != nil {
		return "", firstError(a.err, err)
	}
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if C.ds_session_use(processSession) != 0 {
		return "", lastError(-1)
	}
	return textResult(C.ds_server_fingerprint(a.p[0], p))
}

// Options say where and how a Client logs in.
type Options struct {
	Host     string // a name, an IPv4 address or an IPv6 literal
	Port     int    // 0: the library's default (5000, or 5001 with HTTPS)
	User     string
	Password string

	// HTTPS verifies the NAS's certificate against the system's trust store
	// ($SSL_CERT_FILE and $SSL_CERT_DIR apply). Pin, a certificate's SHA-256
	// fingerprint (see ServerFingerprint), pins it instead and implies HTTPS.
	HTTPS bool
	Pin   string

	// Timeout bounds each network wait; whole seconds are sent, 1 to 300
	// (0: the library's 10 seconds).
	Timeout time.Duration

	// OTPCode is the account's 2-step verification code; the NAS then trusts
	// this device and Client.DeviceID tells its id. DeviceID is such an id
	// from an earlier login, so that no code is needed.
	OTPCode  string
	DeviceID string

	// KeepAlive keeps connections to the NAS open between calls;
	// AutoRelogin logs in again when the NAS ends the session (106, 107,
	// 119) and repeats the call once.
	KeepAlive   bool
	AutoRelogin bool
}

// Client is a session with one NAS. Its methods may be called from many
// goroutines at once.
type Client struct {
	session C.int
	closed  atomic.Bool
}

// Dial makes a session, applies the options to it and logs in. A refused
// login is a *Error of KindNAS: Code 400 for a wrong account or password,
// 403 when a 2-step code is needed, 404 for a wrong code.
func Dial(o Options) (*Client, error) {
	a := newArgs("host", o.Host, "user", o.User, "password", o.Password, "pin", o.Pin,
		"OTP code", o.OTPCode, "device id", o.DeviceID)
	defer a.free()
	port, portErr := cInt("port", o.Port)
	timeout, timeoutErr := cInt("timeout", int(o.Timeout/time.Second))
	if err := firstError(a.err, portErr, timeoutErr); err != nil {
		return nil, err
	}
	host, user, password, pin, otp, device := a.p[0], a.p[1], a.p[2], a.p[3], a.p[4], a.p[5]

	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	session := C.ds_session_new()
	if session < 0 {
		return nil, lastError(-1)
	}
	steps := []func() C.int{
		func() C.int { return C.ds_session_use(session) },
		func() C.int {
			if o.Timeout == 0 {
				return 0
			}
			return C.ds_set_timeout(timeout)
		},
		func() C.int {
			switch {
			case o.Pin != "":
				return C.ds_set_tls(2, pin)
			case o.HTTPS:
				return C.ds_set_tls(1, nil)
			}
			return 0
		},
		func() C.int { return C.ds_set_keepalive(cBool(o.KeepAlive)) },
		func() C.int { return C.ds_set_auto_relogin(cBool(o.AutoRelogin)) },
		func() C.int { return C.ds_set_device_id(device) },
		func() C.int {
			if o.OTPCode != "" {
				return C.ds_connect_otp(host, port, user, password, otp)
			}
			return C.ds_connect(host, port, user, password)
		},
	}
	for _, step := range steps {
		if status := step(); status != 0 {
			err := lastError(int(status))
			C.ds_session_free(session)
			C.ds_session_use(processSession)
			return nil, err
		}
	}
	return &Client{session: session}, nil
}

// Close logs out and frees the Client's session; every later call fails
// with KindNotConnected (Ping gives false). Calls still running finish on
// the session, and fail with KindNotConnected when they fail at all (the NAS
// may refuse them once the session is logged out). Closing a closed or nil
// Client does nothing.
func (c *Client) Close() error {
	if c == nil || c.closed.Swap(true) {
		return nil
	}
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if C.ds_session_free(c.session) != 0 {
		return lastError(-1)
	}
	if C.ds_session_current() == c.session {
		C.ds_session_use(processSession)
	}
	return nil
}

// Ping asks the NAS whether it still accepts the session (5-second waits).
// False after Close.
func (c *Client) Ping() bool {
	alive := false
	_ = c.section(func() error {
		alive = C.ds_ping() == 1
		return nil
	})
	return alive
}

// DeviceID is the device id the last login handed out ("" when none): after
// a login with Options.OTPCode, store it and give it as Options.DeviceID to
// log in later without a code. "" after Close.
func (c *Client) DeviceID() string {
	id, _ := c.text(nil, func() *C.char { return C.ds_device_id() })
	return id
}

// section runs call on a locked OS thread whose current session is the
// Client's; call copies what it needs before the thread is unlocked.
func (c *Client) section(call func() error) error {
	if c == nil || c.closed.Load() {
		return notConnected()
	}
	err := c.locked(call)
	if err != nil && c.closed.Load() {
		// Closed by another goroutine meanwhile: the session is gone, or the
		// NAS refused it after the logout. As with net.Conn, a call that
		// Close cut short fails as closed.
		return notConnected()
	}
	return err
}

func (c *Client) locked(call func() error) error {
	runtime.LockOSThread()
	defer runtime.UnlockOSThread()
	if C.ds_session_use(c.session) != 0 {
		return lastError(-1)
	}
	return call()
}

// text runs a text-returning call; only a filled error text tells a failure
// from a result that equals the library's fallback.
func (c *Client) text(a *args, call func() *C.char) (string, error) {
	if err := a.failure(); err != nil {
		return "", err
	}
	var out string
	err := c.section(func() (err error) {
		out, err = textResult(call())
		return err
	})
	return out, err
}

// decoded runs a text-returning call whose text is JSON and decodes it into
// v.
func (c *Client) decoded(a *args, v interface{}, call func() *C.char) error {
	text, err := c.text(a, call)
	if err != nil {
		return err
	}
	return decode(text, v)
}

// raw runs a text-returning call whose text is JSON, passed on as it is.
func (c *Client) raw(a *args, call func() *C.char) (json.RawMessage, error) {
	text, err := c.text(a, call)
	if err != nil {
		return nil, err
	}
	return json.RawMessage(text), nil
}

// status runs a call that returns 0, the NAS's refusal code or -1.
func (c *Client) status(a *args, call func() C.int) error {
	if err := a.failure(); err != nil {
		return err
	}
	return c.section(func() error {
		if status := call(); status != 0 {
			return lastError(int(status))
		}
		return nil
	})
}

// count runs a call that returns a number of tasks, or -1.
func (c *Client) count(call func() C.int) (int, error) {
	n := 0
	err := c.section(func() error {
		if n = int(call()); n < 0 {
			return lastError(-1)
		}
		return nil
	})
	return n, err
}

func textResult(result *C.char) (string, error) {
	if *C.ds_last_error() != 0 {
		return "", lastError(-1)
	}
	return C.GoString(result), nil
}

func decode(text string, v interface{}) error {
	if err := json.Unmarshal([]byte(text), v); err != nil {
		return &Error{Kind: KindInternal,
			Message: "Internal error: the library's JSON does not read as expected: " + err.Error()}
	}
	return nil
}

// args holds the C copies of a call's texts until the call is over, and the
// first text the library cannot take (one holding a NUL, which would cut it
// short).
type args struct {
	p   []*C.char
	err error
}

// newArgs copies texts given as name, value pairs.
func newArgs(pairs ...string) *args {
	a := &args{}
	for i := 0; i+1 < len(pairs); i += 2 {
		if a.err == nil && strings.IndexByte(pairs[i+1], 0) >= 0 {
			a.err = argumentError(pairs[i] + " must not contain a NUL character")
		}
		a.p = append(a.p, C.CString(pairs[i+1]))
	}
	return a
}

func (a *args) failure() error {
	if a == nil {
		return nil
	}
	return a.err
}

// free wipes the copies (they may hold the password) and frees them.
func (a *args) free() {
	for _, p := range a.p {
		copied := unsafe.Slice((*byte)(unsafe.Pointer(p)), C.strlen(p))
		for i := range copied {
			copied[i] = 0
		}
		C.free(unsafe.Pointer(p))
	}
	a.p = nil
}

// cInt is v as the library's int; beyond its range an argument error, since
// the low bits would be another number.
func cInt(name string, v int) (C.int, error) {
	if v < math.MinInt32 || v > math.MaxInt32 {
		return 0, argumentError(name + " out of range: " + strconv.Itoa(v))
	}
	return C.int(v), nil
}

func cBool(on bool) C.int {
	if on {
		return 1
	}
	return 0
}

func firstError(errs ...error) error {
	for _, err := range errs {
		if err != nil {
			return err
		}
	}
	return nil
}
