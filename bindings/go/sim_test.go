package synods

import (
	"bufio"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/exec"
	"regexp"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"
)

const (
	simAccount  = "gohost"
	simPassword = "go s3cret&=%"
	// A clock this slow keeps every task where it is for the length of a test.
	frozen = "--tick-ms=1e9"
)

var listening = regexp.MustCompile(`^synods-sim listening on 127\.0\.0\.1:(\d+)` +
	`(?: \(TLS, fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\))?\n$`)

func TestMain(m *testing.M) {
	if os.Getenv("SYNODS_SIM") == "" {
		fmt.Fprintln(os.Stderr, "SYNODS_SIM must name the synods-sim program")
		os.Exit(2)
	}
	os.Exit(m.Run())
}

// sim is a synods-sim on a free port for one test, stopped when it ends. It
// runs with --verbose, so that the requests it answered can be counted.
type sim struct {
	port        int
	fingerprint string
	mu          sync.Mutex
	log         []string // one line per request answered
	logged      *sync.Cond
}

func startSim(t *testing.T, options ...string) *sim {
	t.Helper()
	command := []string{"--port", "0", "--verbose"}
	if !strings.Contains(strings.Join(options, " "), "--account") {
		command = append(command, "--account", simAccount)
	}
	cmd := exec.Command(os.Getenv("SYNODS_SIM"), append(command, options...)...)
	cmd.Env = append(os.Environ(), "SYNODS_SIM_PASSWORD="+simPassword)
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	stderr, err := cmd.StderrPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	s := &sim{}
	s.logged = sync.NewCond(&s.mu)
	done := make(chan struct{})
	go func() {
		defer close(done)
		lines := bufio.NewScanner(stderr)
		for lines.Scan() {
			s.mu.Lock()
			s.log = append(s.log, lines.Text())
			s.logged.Broadcast()
			s.mu.Unlock()
		}
	}()
	t.Cleanup(func() {
		_ = cmd.Process.Signal(syscall.SIGTERM)
		<-done
		if err := cmd.Wait(); err != nil {
			t.Errorf("synods-sim: %v", err)
		}
	})
	line, err := bufio.NewReader(stdout).ReadString('\n')
	m := listening.FindStringSubmatch(line)
	if m == nil {
		t.Fatalf("synods-sim did not start: %q (%v)", line, err)
	}
	s.port, _ = strconv.Atoi(m[1])
	s.fingerprint = m[2]
	go func() { _, _ = io.Copy(io.Discard, stdout) }()
	return s
}

func (s *sim) options() Options {
	return Options{Host: "127.0.0.1", Port: s.port, User: simAccount, Password: simPassword}
}

func (s *sim) dial(t *testing.T) *Client {
	t.Helper()
	c, err := Dial(s.options())
	if err != nil {
		t.Fatalf("Dial: %v", err)
	}
	t.Cleanup(func() {
		if err := c.Close(); err != nil {
			t.Errorf("Close: %v", err)
		}
	})
	return c
}

// control makes a request of the simulator itself: a test control, or with
// a Web API path a marker in its log.
func (s *sim) control(t *testing.T, path string) {
	t.Helper()
	// A connection kept open would hold up the simulator's exit.
	request, err := http.NewRequest("GET", "http://127.0.0.1:"+strconv.Itoa(s.port)+path, nil)
	if err != nil {
		t.Fatal(err)
	}
	request.Close = true
	reply, err := http.DefaultClient.Do(request)
	if err != nil {
		t.Fatal(err)
	}
	_, _ = io.Copy(io.Discard, reply.Body)
	reply.Body.Close()
}

// requests runs call and gives the Web API requests the simulator answered
// meanwhile (the lines of its log): a marker request after the call shows
// where they end.
func (s *sim) requests(t *testing.T, call func()) []string {
	t.Helper()
	s.mu.Lock()
	from := len(s.log)
	s.mu.Unlock()
	call()
	marker := "api=Go.Marker" + strconv.Itoa(from)
	s.control(t, "/webapi/entry.cgi?api=Go.Marker"+strconv.Itoa(from)+"&method=mark")
	s.mu.Lock()
	defer s.mu.Unlock()
	for deadline := time.Now().Add(10 * time.Second); ; {
		for i := from; i < len(s.log); i++ {
			if strings.Contains(s.log[i], marker+" ") {
				return append([]string(nil), s.log[from:i]...)
			}
		}
		if time.Now().After(deadline) {
			t.Fatalf("the simulator never logged %s", marker)
		}
		waitBriefly(s.logged)
	}
}

// waitBriefly waits for a broadcast on cond, or a moment.
func waitBriefly(cond *sync.Cond) {
	timer := time.AfterFunc(50*time.Millisecond, cond.Broadcast)
	cond.Wait()
	timer.Stop()
}

// countMethod counts the requests of lines that call method of api.
func countMethod(lines []string, api, method string) int {
	n := 0
	for _, line := range lines {
		if strings.Contains(line, " api="+api+" method="+method+" ") {
			n++
		}
	}
	return n
}

// closedPort is a loopback port nothing listens on.
func closedPort(t *testing.T) int {
	t.Helper()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	port := l.Addr().(*net.TCPAddr).Port
	l.Close()
	return port
}

// notHTTP is a loopback port whose server answers every connection with a
// line that is no HTTP reply, until the test ends.
func notHTTP(t *testing.T) int {
	t.Helper()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { l.Close() })
	go func() {
		for {
			conn, err := l.Accept()
			if err != nil {
				return
			}
			_, _ = conn.Write([]byte("SSH-2.0-OpenSSH_9.2\r\n"))
			conn.Close()
		}
	}()
	return l.Addr().(*net.TCPAddr).Port
}
