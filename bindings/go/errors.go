package synods

// #include <synods.h>
import "C"

import "strconv"

// Kind says what sort of failure an Error is: the library's error kinds.
type Kind int

// The kinds of failure, as the library reports them.
const (
	KindArgument     Kind = C.DS_ERR_ARGUMENT      // input refused before anything was sent
	KindNotConnected Kind = C.DS_ERR_NOT_CONNECTED // no session: never connected, or closed
	KindTransport    Kind = C.DS_ERR_TRANSPORT     // resolve, connect, send, receive, timeout, TLS, an HTTP error page
	KindProtocol     Kind = C.DS_ERR_PROTOCOL      // a reply that is not HTTP, not JSON, cut short or too large
	KindNAS          Kind = C.DS_ERR_NAS           // the NAS refused: Code is its status code
	KindMemory       Kind = C.DS_ERR_MEMORY        // memory ran out
	KindInternal     Kind = C.DS_ERR_INTERNAL      // a fault inside the library or this package
)

var kindNames = map[Kind]string{
	KindArgument:     "argument",
	KindNotConnected: "not connected",
	KindTransport:    "transport",
	KindProtocol:     "protocol",
	KindNAS:          "NAS",
	KindMemory:       "memory",
	KindInternal:     "internal",
}

// String names the kind ("argument", "not connected", "transport",
// "protocol", "NAS", "memory", "internal"); a kind this package does not
// know is "Kind(N)".
func (k Kind) String() string {
	if name, ok := kindNames[k]; ok {
		return name
	}
	return "Kind(" + strconv.Itoa(int(k)) + ")"
}

// Error is every failure this package returns. Act on Kind and Code; Message
// is the library's text and may improve between versions.
type Error struct {
	Kind    Kind
	Code    int // the NAS's status code when Kind is KindNAS, else 0
	Message string
}

// Error returns Message.
func (e *Error) Error() string { return e.Message }

// Is makes errors.Is(err, ErrNotConnected) true for every failure of kind
// KindNotConnected.
func (e *Error) Is(target error) bool {
	return target == ErrNotConnected && e.Kind == KindNotConnected
}

// ErrNotConnected matches, through errors.Is, every failure of kind
// KindNotConnected: a call on a Client after Close, among others.
var ErrNotConnected error = &Error{Kind: KindNotConnected, Message: "Not connected to NAS"}

func notConnected() *Error {
	return &Error{Kind: KindNotConnected, Message: "Not connected to NAS"}
}

func argumentError(message string) *Error {
	return &Error{Kind: KindArgument, Message: message}
}

// lastError copies the calling thread's failure out of the library: call it
// on the locked thread, right after the call that failed. status is what a
// status call returned (the NAS's code when it refused), else -1.
func lastError(status int) *Error {
	e := &Error{Kind: Kind(C.ds_last_error_kind()), Message: C.GoString(C.ds_last_error())}
	if e.Kind == KindNAS {
		e.Code = int(C.ds_last_nas_code())
		if e.Code <= 0 && status > 0 {
			e.Code = status
		}
	}
	if e.Kind == 0 && e.Message == "" {
		// A failure the library did not describe: a fault, not a success.
		e.Kind = KindInternal
		e.Message = "Internal error: the call failed without an error text (result " +
			strconv.Itoa(status) + ")"
	}
	return e
}
