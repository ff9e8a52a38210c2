package synods

import (
	"bytes"
	"encoding/json"
	"errors"
	"os"
	"os/exec"
	"path/filepath"
	"reflect"
	"runtime"
	"sort"
	"strconv"
	"strings"
	"sync"
	"testing"
	"time"
)

// memberNames are the json names of a struct's fields, in order.
func memberNames(v interface{}) []string {
	var names []string
	typ := reflect.TypeOf(v)
	for i := 0; i < typ.NumField(); i++ {
		if tag := typ.Field(i).Tag.Get("json"); tag != "" {
			names = append(names, strings.Split(tag, ",")[0])
		} else {
			names = append(names, memberNames(reflect.Zero(typ.Field(i).Type).Interface())...)
		}
	}
	return names
}

// keysOf are the member names of a JSON object's text, in their order.
func keysOf(t *testing.T, object json.RawMessage) []string {
	t.Helper()
	var keys []string
	dec := json.NewDecoder(bytes.NewReader(object))
	if tok, err := dec.Token(); err != nil || tok != json.Delim('{') {
		t.Fatalf("not an object: %s", object)
	}
	for dec.More() {
		key, err := dec.Token()
		if err != nil {
			t.Fatal(err)
		}
		keys = append(keys, key.(string))
		var skip json.RawMessage
		if err := dec.Decode(&skip); err != nil {
			t.Fatal(err)
		}
	}
	return keys
}

// readsWhole checks that text decodes into v with no member left over and
// that v written again holds the same values as text.
func readsWhole(t *testing.T, text string, v interface{}) {
	t.Helper()
	dec := json.NewDecoder(strings.NewReader(text))
	dec.DisallowUnknownFields()
	if err := dec.Decode(v); err != nil {
		t.Fatalf("%v in %s", err, text)
	}
	again, err := json.Marshal(v)
	if err != nil {
		t.Fatal(err)
	}
	var want, got interface{}
	if err := json.Unmarshal([]byte(text), &want); err != nil {
		t.Fatal(err)
	}
	if err := json.Unmarshal(again, &got); err != nil {
		t.Fatal(err)
	}
	if !reflect.DeepEqual(want, got) {
		t.Errorf("read and written again:\n got %s\nwant %s", again, text)
	}
}

func TestRecordsReadWhole(t *testing.T) {
	c := startSim(t, frozen, "--tasks", "60", "--seed", "3").dial(t)
	text, err := c.listTasksText(nil)
	if err != nil {
		t.Fatal(err)
	}
	var raw []json.RawMessage
	if err := json.Unmarshal([]byte(text), &raw); err != nil || len(raw) != 60 {
		t.Fatalf("%d records, %v", len(raw), err)
	}
	if got, want := keysOf(t, raw[0]), memberNames(Task{}); !reflect.DeepEqual(got, want) {
		t.Fatalf("record members %v, Task's %v", got, want)
	}
	var tasks []Task
	readsWhole(t, text, &tasks)

	// A BitTorrent task with peers, for details with every list filled.
	var busy *Task
	for i := range tasks {
		if tasks[i].Type == "bt" && tasks[i].Status == "downloading" && tasks[i].ConnectedPeers > 0 {
			busy = &tasks[i]
			break
		}
	}
	if busy == nil {
		t.Fatal("no downloading BitTorrent task with peers among the synthetic ones")
	}
	details, err := c.taskDetailsText(busy.ID)
	if err != nil {
		t.Fatal(err)
	}
	var d TaskDetails
	readsWhole(t, details, &d)
	if len(d.Files) == 0 || len(d.Trackers) == 0 || len(d.Peers) != busy.ConnectedPeers {
		t.Fatalf("%d files, %d trackers, %d peers (task: %d connected)", len(d.Files),
			len(d.Trackers), len(d.Peers), busy.ConnectedPeers)
	}
	for _, part := range []struct {
		list   json.RawMessage
		fields interface{}
	}{{fieldOf(t, details, "files"), File{}}, {fieldOf(t, details, "trackers"), Tracker{}},
		{fieldOf(t, details, "peers"), Peer{}}} {
		var entries []json.RawMessage
		_ = json.Unmarshal(part.list, &entries)
		if got, want := keysOf(t, entries[0]), memberNames(part.fields); !reflect.DeepEqual(got, want) {
			t.Errorf("entry members %v, %T's %v", got, part.fields, want)
		}
	}

	// Transfer counters move by a byte now and then even on a frozen clock.
	typed, err := c.TaskDetails(busy.ID)
	if err != nil || stable(typed.Task) != stable(*busy) || len(typed.Files) != len(d.Files) ||
		len(typed.Trackers) != len(d.Trackers) || typed.Files[0].Name != d.Files[0].Name {
		t.Errorf("TaskDetails: %+v, %v", typed, err)
	}
	one, err := c.GetTask(busy.ID)
	if err != nil || stable(one) != stable(*busy) {
		t.Errorf("GetTask: %+v, %v; listed %+v", one, err, *busy)
	}
}

// stable is a task without the members that move with time.
func stable(t Task) Task {
	t.SizeDownloaded, t.SizeUploaded, t.Progress, t.ETASeconds, t.SeedRatio = 0, 0, 0, 0, 0
	return t
}

func fieldOf(t *testing.T, object, name string) json.RawMessage {
	t.Helper()
	var members map[string]json.RawMessage
	if err := json.Unmarshal([]byte(object), &members); err != nil {
		t.Fatal(err)
	}
	return members[name]
}

func ids(tasks []Task) []string {
	var out []string
	for _, task := range tasks {
		out = append(out, task.ID)
	}
	sort.Strings(out)
	return out
}

func TestListTasksByStatus(t *testing.T) {
	c := startSim(t, frozen, "--tasks", "40", "--seed", "5").dial(t)
	all, err := c.ListTasks()
	if err != nil {
		t.Fatal(err)
	}
	var want []Task
	for _, task := range all {
		if task.Status == "downloading" || task.Status == "waiting" {
			want = append(want, task)
		}
	}
	got, err := c.ListTasks("downloading", "WAITING")
	if err != nil || len(want) == 0 || !reflect.DeepEqual(ids(got), ids(want)) {
		t.Errorf("filtered %v (%v), want %v", ids(got), err, ids(want))
	}
}

func status(t *testing.T, c *Client, id string) string {
	t.Helper()
	task, err := c.GetTask(id)
	if err != nil {
		t.Fatalf("GetTask(%s): %v", id, err)
	}
	return task.Status
}

func TestTaskActions(t *testing.T) {
	c := startSim(t, frozen, "--task-title", "one", "--task-title", "two",
		"--task-title", "three").dial(t)
	if err := c.Pause("dbid_1", "dbid_2"); err != nil {
		t.Fatal(err)
	}
	if a, b, w := status(t, c, "dbid_1"), status(t, c, "dbid_2"), status(t, c, "dbid_3"); a != "paused" ||
		b != "paused" || w != "waiting" {
		t.Fatalf("after Pause: %s, %s, %s", a, b, w)
	}
	if err := c.Resume("dbid_2"); err != nil || status(t, c, "dbid_2") != "waiting" {
		t.Fatalf("Resume: %v, %s", err, status(t, c, "dbid_2"))
	}
	if err := c.SetDestination("/video/tv", "dbid_1", "dbid_3"); err != nil {
		t.Fatal(err)
	}
	for _, id := range []string{"dbid_1", "dbid_3"} {
		if task, _ := c.GetTask(id); task.Destination != "video/tv" {
			t.Errorf("%s's destination %q", id, task.Destination)
		}
	}
	// dbid_2 and dbid_3 wait, dbid_1 is paused.
	if n, err := c.PauseAll(); n != 2 || err != nil {
		t.Errorf("PauseAll: %d, %v", n, err)
	}
	if n, err := c.ResumeAll(); n != 3 || err != nil {
		t.Errorf("ResumeAll: %d, %v", n, err)
	}
	if err := c.Delete(true, "dbid_1"); err != nil {
		t.Fatal(err)
	}
	if left, _ := c.ListTasks(); !reflect.DeepEqual(ids(left), []string{"dbid_2", "dbid_3"}) {
		t.Errorf("after Delete: %v", ids(left))
	}
}

func TestDeleteCompleted(t *testing.T) {
	c := startSim(t, frozen, "--tasks", "40", "--seed", "9").dial(t)
	all, _ := c.ListTasks()
	done := 0
	for _, task := range all {
		if task.Status == "finished" || task.Status == "error" {
			done++
		}
	}
	if n, err := c.DeleteCompleted(); n != done || done == 0 || err != nil {
		t.Fatalf("DeleteCompleted: %d, %v; %d finished or failed", n, err, done)
	}
	if left, _ := c.ListTasks("finished", "error"); len(left) != 0 {
		t.Errorf("left: %v", ids(left))
	}
}

func TestAddingTasks(t *testing.T) {
	c := startSim(t, frozen).dial(t)
	id, err := c.AddURL("https://downloads.example.com/files/go-one.iso", "video")
	if err != nil || id != "dbid_1" {
		t.Fatalf("AddURL: %q, %v", id, err)
	}
	if task, _ := c.GetTask(id); task.Title != "go-one.iso" || task.Destination != "video" {
		t.Errorf("added %+v", task)
	}
	urls := []string{"https://downloads.example.com/go-two.iso", "magnet:?xt=urn:btih:" +
		strings.Repeat("ab", 20) + "&dn=go-three"}
	if err := c.AddURLs(urls, ""); err != nil {
		t.Fatal(err)
	}
	torrent := filepath.Join(t.TempDir(), "upload.torrent")
	if err := os.WriteFile(torrent, []byte("d4:infod6:lengthi1234e4:name11:go-four.isoee"), 0o600); err != nil {
		t.Fatal(err)
	}
	if err := c.AddTorrent(torrent, "music"); err != nil {
		t.Fatal(err)
	}
	tasks, _ := c.ListTasks()
	var titles []string
	for _, task := range tasks {
		titles = append(titles, task.Title+"@"+task.Destination)
	}
	def, _ := c.DefaultDestination()
	want := []string{"go-one.iso@video", "go-two.iso@" + def, "go-three@" + def, "go-four.iso@music"}
	if !reflect.DeepEqual(titles, want) {
		t.Errorf("tasks %v, want %v", titles, want)
	}
}

func TestServerSettings(t *testing.T) {
	c := startSim(t, frozen).dial(t)
	for name, get := range map[string]func() (json.RawMessage, error){
		"Info": c.Info, "Stats": c.Stats, "Config": c.Config, "Schedule": c.Schedule,
	} {
		var object map[string]interface{}
		if raw, err := get(); err != nil || json.Unmarshal(raw, &object) != nil || len(object) == 0 {
			t.Errorf("%s: %s, %v", name, raw, err)
		}
	}
	if err := c.SetSpeedLimit(300, 40); err != nil {
		t.Fatal(err)
	}
	var config struct {
		Down int `json:"bt_max_download"`
		Up   int `json:"bt_max_upload"`
	}
	if raw, _ := c.Config(); json.Unmarshal(raw, &config) != nil || config.Down != 300 || config.Up != 40 {
		t.Errorf("Config after SetSpeedLimit: %s", raw)
	}
	if err := c.SetDefaultDestination("/music/albums"); err != nil {
		t.Fatal(err)
	}
	if dest, err := c.DefaultDestination(); dest != "music/albums" || err != nil {
		t.Errorf("DefaultDestination: %q, %v", dest, err)
	}
	if err := c.SetSchedule(true, false); err != nil {
		t.Fatal(err)
	}
	if raw, _ := c.Schedule(); string(raw) != `{"enabled":true,"emule_enabled":false}` {
		t.Errorf("Schedule: %s", raw)
	}
}

func TestSharesAndFolders(t *testing.T) {
	c := startSim(t, frozen, "--share", "alpha", "--share", "beta", "--folder", "alpha/x/y").dial(t)
	shares, err := c.Shares()
	if err != nil || len(shares) != 2 || shares[0].Name != "alpha" || shares[0].Path != "/alpha" ||
		!shares[0].IsDir || shares[1].Name != "beta" {
		t.Errorf("Shares: %+v, %v", shares, err)
	}
	folders, err := c.Folders("alpha")
	if want := []Folder{{Name: "x", Path: "/alpha/x", IsDir: true}}; err != nil ||
		!reflect.DeepEqual(folders, want) {
		t.Errorf("Folders: %+v, %v", folders, err)
	}
	if folders, err := c.Folders("/alpha/x/y"); err != nil || len(folders) != 0 || folders == nil {
		t.Errorf("Folders of a leaf: %#v, %v", folders, err)
	}
}

func TestSearch(t *testing.T) {
	s := startSim(t, "--tick-ms", "100")
	c := s.dial(t)
	var all, few, early []json.RawMessage
	var errs [3]error
	lines := s.requests(t, func() {
		all, errs[0] = c.Search("ubuntu", 30*time.Second, 0)
		few, errs[1] = c.Search("ubuntu", 30*time.Second, 2)
		early, errs[2] = c.Search("debian", 0, 0)
	})
	if errs != [3]error{} {
		t.Fatal(errs)
	}
	if len(all) < 8 || len(few) != 2 {
		t.Errorf("%d results, %d with limit 2", len(all), len(few))
	}
	for _, result := range all {
		var item struct {
			Title string `json:"title"`
			Link  string `json:"dlurl"`
		}
		if json.Unmarshal(result, &item) != nil || !strings.Contains(item.Title, "ubuntu") ||
			!strings.HasPrefix(item.Link, "magnet:") {
			t.Errorf("result %s", result)
		}
	}
	// Timeout 0: one look at the results, finished or not.
	api := "SYNO.DownloadStation.BTSearch"
	if n := countMethod(lines, api, "list"); n < 3 {
		t.Errorf("%d looks at results", n)
	}
	if s, n := countMethod(lines, api, "start"), countMethod(lines, api, "clean"); s != 3 || n != 3 {
		t.Errorf("%d searches started, %d cleaned", s, n)
	}
	if early == nil {
		t.Error("a search given no time: nil, want the results so far as a list")
	}
}

func TestSearchEnginesAndRSS(t *testing.T) {
	c := startSim(t, frozen).dial(t)
	var engines []struct {
		ID string `json:"id"`
	}
	if raw, err := c.SearchEngines(); err != nil || json.Unmarshal(raw, &engines) != nil || len(engines) != 3 ||
		engines[0].ID != "tidepool" {
		t.Errorf("SearchEngines: %s, %v", raw, err)
	}
	var sites []struct {
		ID    int    `json:"id"`
		Title string `json:"title"`
	}
	if raw, err := c.RSSSites(); err != nil || json.Unmarshal(raw, &sites) != nil || len(sites) != 2 ||
		sites[1].Title != "Tidemoor radio" {
		t.Errorf("RSSSites: %s, %v", raw, err)
	}
	if err := c.RSSRefresh("1"); err != nil {
		t.Error(err)
	}
	for site, want := range map[string]int{"1": 5, "2": 6} {
		var items []struct {
			URI string `json:"download_uri"`
		}
		if raw, err := c.RSSItems(site); err != nil || json.Unmarshal(raw, &items) != nil ||
			len(items) != want || items[0].URI == "" {
			t.Errorf("RSSItems(%s): %s, %v", site, raw, err)
		}
	}
}

// wantError checks that err is a *Error of kind and NAS code code.
func wantError(t *testing.T, what string, err error, kind Kind, code int) {
	t.Helper()
	var e *Error
	if !errors.As(err, &e) {
		t.Errorf("%s: %v (%T), want a *Error", what, err, err)
		return
	}
	if e.Kind != kind || e.Code != code || e.Error() != e.Message || e.Message == "" {
		t.Errorf("%s: kind %v code %d %q, want kind %v code %d", what, e.Kind, e.Code, e.Message, kind, code)
	}
	if errors.Is(err, ErrNotConnected) != (kind == KindNotConnected) {
		t.Errorf("%s: errors.Is(err, ErrNotConnected) is %v", what, !(kind == KindNotConnected))
	}
}

func TestFailures(t *testing.T) {
	s := startSim(t, frozen, "--task-title", "one")
	c := s.dial(t)
	torrent := filepath.Join(t.TempDir(), "empty.torrent")
	if err := os.WriteFile(torrent, nil, 0o600); err != nil {
		t.Fatal(err)
	}
	cases := []struct {
		name string
		call func() error
		kind Kind
		code int
		sent int // requests the call makes; -1: any number
	}{
		{"GetTask unknown", func() error { _, err := c.GetTask("dbid_404"); return err }, KindNAS, 404, 1},
		{"TaskDetails unknown", func() error { _, err := c.TaskDetails("dbid_404"); return err }, KindNAS, 404, 1},
		{"GetTask empty", func() error { _, err := c.GetTask(""); return err }, KindArgument, 0, 0},
		{"GetTask NUL", func() error { _, err := c.GetTask("dbid_1\x00,dbid_2"); return err }, KindArgument, 0, 0},
		{"Pause none", func() error { return c.Pause() }, KindArgument, 0, 0},
		{"Resume none", func() error { return c.Resume() }, KindArgument, 0, 0},
		{"Delete none", func() error { return c.Delete(false) }, KindArgument, 0, 0},
		{"SetDestination none", func() error { return c.SetDestination("video") }, KindArgument, 0, 0},
		{"SetDestination empty folder", func() error { return c.SetDestination("", "dbid_1") }, KindArgument, 0, 0},
		{"SetDestination unknown folder", func() error { return c.SetDestination("nowhere/x", "dbid_1") }, KindNAS, 403, 1},
		{"Pause an empty id", func() error { return c.Pause("dbid_1", "") }, KindArgument, 0, 0},
		{"Delete a NUL", func() error { return c.Delete(false, "dbid_1\x00") }, KindArgument, 0, 0},
		{"Pause unknown", func() error { return c.Pause("dbid_404") }, KindNAS, 404, 1},
		{"Resume waiting", func() error { return c.Resume("dbid_1") }, KindNAS, 405, 1},
		{"AddURL empty", func() error { _, err := c.AddURL("", ""); return err }, KindArgument, 0, 0},
		{"AddURL outside the shares", func() error { _, err := c.AddURL("https://a.example/b", "nowhere"); return err }, KindNAS, 403, 1},
		{"AddURLs none", func() error { return c.AddURLs(nil, "") }, KindArgument, 0, 0},
		{"AddURLs line break", func() error { return c.AddURLs([]string{"https://a.example/b\nc"}, "") }, KindArgument, 0, 0},
		{"AddURLs refused", func() error {
			return c.AddURLs([]string{"https://a.example/b", "https://a.example/c"}, "nowhere")
		}, KindNAS, 403, -1},
		{"AddTorrent empty file", func() error { return c.AddTorrent(torrent, "") }, KindArgument, 0, 0},
		{"SetDefaultDestination empty", func() error { return c.SetDefaultDestination("") }, KindArgument, 0, 0},
		{"SetSpeedLimit beyond int", func() error { return c.SetSpeedLimit(1<<40, 0) }, KindArgument, 0, 0},
		{"Folders empty", func() error { _, err := c.Folders(""); return err }, KindArgument, 0, 0},
		{"Folders unknown", func() error { _, err := c.Folders("/nope"); return err }, KindNAS, 408, 1},
		{"Search empty", func() error { _, err := c.Search("", time.Second, 0); return err }, KindArgument, 0, 0},
		{"Search negative timeout", func() error { _, err := c.Search("x", -time.Second, 0); return err }, KindArgument, 0, 0},
		{"RSSItems empty", func() error { _, err := c.RSSItems(""); return err }, KindArgument, 0, 0},
		{"RSSRefresh unknown", func() error { return c.RSSRefresh("99") }, KindNAS, 101, 1},
	}
	for _, tc := range cases {
		var err error
		lines := s.requests(t, func() { err = tc.call() })
		wantError(t, tc.name, err, tc.kind, tc.code)
		if tc.sent >= 0 && len(lines) != tc.sent {
			t.Errorf("%s: %d requests sent, want %d: %v", tc.name, len(lines), tc.sent, lines)
		}
	}
	if tasks, _ := c.ListTasks(); len(tasks) != 1 || status(t, c, "dbid_1") != "waiting" {
		t.Errorf("%d tasks after the refusals, want the planted one as it was", len(tasks))
	}
}

func TestDialFailures(t *testing.T) {
	s := startSim(t, frozen)
	with := func(change func(*Options)) Options {
		o := s.options()
		change(&o)
		return o
	}
	cases := []struct {
		name    string
		options Options
		kind    Kind
		code    int
	}{
		{"wrong password", with(func(o *Options) { o.Password = "wrong" }), KindNAS, 400},
		{"wrong account", with(func(o *Options) { o.User = "someone" }), KindNAS, 400},
		{"no host", with(func(o *Options) { o.Host = "" }), KindArgument, 0},
		{"NUL in the password", with(func(o *Options) { o.Password = simPassword + "\x00x" }), KindArgument, 0},
		{"port beyond int", with(func(o *Options) { o.Port = 1 << 40 }), KindArgument, 0},
		{"timeout below a second", with(func(o *Options) { o.Timeout = 500 * time.Millisecond }), KindArgument, 0},
		{"nothing listening", with(func(o *Options) { o.Port = closedPort(t) }), KindTransport, 0},
		{"not HTTP", with(func(o *Options) { o.Port = notHTTP(t) }), KindProtocol, 0},
		{"HTTPS to plain HTTP", with(func(o *Options) { o.HTTPS = true }), KindTransport, 0},
	}
	for _, tc := range cases {
		c, err := Dial(tc.options)
		if c != nil {
			t.Errorf("%s: a Client", tc.name)
			c.Close()
		}
		wantError(t, tc.name, err, tc.kind, tc.code)
	}
}

func TestKindNames(t *testing.T) {
	for kind, name := range map[Kind]string{KindArgument: "argument", KindNotConnected: "not connected",
		KindTransport: "transport", KindProtocol: "protocol", KindNAS: "NAS", KindMemory: "memory",
		KindInternal: "internal", Kind(42): "Kind(42)"} {
		if kind.String() != name {
			t.Errorf("Kind %d is %q, want %q", int(kind), kind.String(), name)
		}
	}
}

func TestClosedClient(t *testing.T) {
	s := startSim(t, frozen, "--task-title", "one")
	c, err := Dial(s.options())
	if err != nil {
		t.Fatal(err)
	}
	if !c.Ping() {
		t.Fatal("Ping before Close")
	}
	if err := c.Close(); err != nil {
		t.Fatal(err)
	}
	calls := map[string]func() error{
		"ListTasks":             func() error { _, err := c.ListTasks(); return err },
		"ListTasks filtered":    func() error { _, err := c.ListTasks("paused"); return err },
		"GetTask":               func() error { _, err := c.GetTask("dbid_1"); return err },
		"TaskDetails":           func() error { _, err := c.TaskDetails("dbid_1"); return err },
		"Pause":                 func() error { return c.Pause("dbid_1") },
		"Resume":                func() error { return c.Resume("dbid_1") },
		"Delete":                func() error { return c.Delete(false, "dbid_1") },
		"SetDestination":        func() error { return c.SetDestination("video", "dbid_1") },
		"PauseAll":              func() error { _, err := c.PauseAll(); return err },
		"ResumeAll":             func() error { _, err := c.ResumeAll(); return err },
		"DeleteCompleted":       func() error { _, err := c.DeleteCompleted(); return err },
		"AddURL":                func() error { _, err := c.AddURL("https://a.example/b", ""); return err },
		"AddURLs":               func() error { return c.AddURLs([]string{"https://a.example/b"}, "") },
		"AddTorrent":            func() error { return c.AddTorrent("/dev/null", "") },
		"Info":                  func() error { _, err := c.Info(); return err },
		"Stats":                 func() error { _, err := c.Stats(); return err },
		"Config":                func() error { _, err := c.Config(); return err },
		"SetSpeedLimit":         func() error { return c.SetSpeedLimit(1, 1) },
		"DefaultDestination":    func() error { _, err := c.DefaultDestination(); return err },
		"SetDefaultDestination": func() error { return c.SetDefaultDestination("video") },
		"Schedule":              func() error { _, err := c.Schedule(); return err },
		"SetSchedule":           func() error { return c.SetSchedule(false, false) },
		"Search":                func() error { _, err := c.Search("ubuntu", time.Second, 0); return err },
		"SearchEngines":         func() error { _, err := c.SearchEngines(); return err },
		"RSSSites":              func() error { _, err := c.RSSSites(); return err },
		"RSSRefresh":            func() error { return c.RSSRefresh("1") },
		"RSSItems":              func() error { _, err := c.RSSItems("1"); return err },
		"Shares":                func() error { _, err := c.Shares(); return err },
		"Folders":               func() error { _, err := c.Folders("video"); return err },
	}
	lines := s.requests(t, func() {
		for name, call := range calls {
			wantError(t, name, call(), KindNotConnected, 0)
		}
		if c.Ping() || c.DeviceID() != "" {
			t.Error("Ping or DeviceID after Close")
		}
	})
	if len(lines) != 0 {
		t.Errorf("requests after Close: %v", lines)
	}
	if err := c.Close(); err != nil {
		t.Errorf("second Close: %v", err)
	}
	if err := (*Client)(nil).Close(); err != nil {
		t.Errorf("Close of nil: %v", err)
	}
}

// Calls running while another goroutine closes the Client either succeed or
// fail as not connected, never with another kind.
func TestCloseWhileCalling(t *testing.T) {
	s := startSim(t, frozen, "--tasks", "20")
	c, err := Dial(s.options())
	if err != nil {
		t.Fatal(err)
	}
	var wg sync.WaitGroup
	failures := make(chan error, 8)
	for g := 0; g < 8; g++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for {
				if _, err := c.ListTasks(); err != nil {
					failures <- err
					return
				}
			}
		}()
	}
	time.Sleep(100 * time.Millisecond)
	if err := c.Close(); err != nil {
		t.Error(err)
	}
	wg.Wait()
	close(failures)
	for err := range failures {
		wantError(t, "a call during Close", err, KindNotConnected, 0)
	}
}

// Two Clients on two simulators, each used from 16 goroutines at once: every
// result must be its own NAS's.
func TestTwoClientsManyGoroutines(t *testing.T) {
	type nas struct {
		client *Client
		title  string
		share  string
	}
	var nases []nas
	for _, name := range []string{"north", "south"} {
		s := startSim(t, frozen, "--task-title", name+"-task", "--share", name)
		nases = append(nases, nas{s.dial(t), name + "-task", name})
	}
	var wg sync.WaitGroup
	failures := make(chan string, 64)
	for g := 0; g < 16; g++ {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for round := 0; round < 25; round++ {
				n := nases[(g+round)%2]
				tasks, err := n.client.ListTasks()
				if err != nil || len(tasks) != 1 || tasks[0].Title != n.title {
					failures <- "ListTasks of " + n.share + ": " + errText(err)
					return
				}
				task, err := n.client.GetTask("dbid_1")
				shares, serr := n.client.Shares()
				if err != nil || task.Title != n.title || serr != nil || len(shares) != 1 || shares[0].Name != n.share {
					failures <- "GetTask or Shares of " + n.share + ": " + errText(err) + errText(serr)
					return
				}
				// A failure's text and kind belong to the call that failed.
				_, err = n.client.GetTask("dbid_404")
				var e *Error
				if !errors.As(err, &e) || e.Kind != KindNAS || e.Code != 404 || !strings.Contains(e.Message, "dbid_404") {
					failures <- "GetTask unknown on " + n.share + ": " + errText(err)
					return
				}
			}
		}(g)
	}
	wg.Wait()
	close(failures)
	for failure := range failures {
		t.Error(failure)
	}
}

func errText(err error) string {
	if err == nil {
		return ""
	}
	return err.Error()
}

func TestTwoStepLogin(t *testing.T) {
	s := startSim(t, frozen, "--otp", "123456")
	_, err := Dial(s.options())
	wantError(t, "no code", err, KindNAS, 403)
	o := s.options()
	o.OTPCode = "654321"
	_, err = Dial(o)
	wantError(t, "wrong code", err, KindNAS, 404)
	o.OTPCode = "123456"
	c, err := Dial(o)
	if err != nil {
		t.Fatal(err)
	}
	device := c.DeviceID()
	c.Close()
	if device == "" {
		t.Fatal("no device id after a login with a code")
	}
	o.OTPCode, o.DeviceID = "", device
	trusted, err := Dial(o)
	if err != nil {
		t.Fatalf("trusted device: %v", err)
	}
	defer trusted.Close()
	if !trusted.Ping() {
		t.Error("Ping of the trusted device's session")
	}
}

func TestSessionEndedByTheNAS(t *testing.T) {
	s := startSim(t, frozen)
	plain := s.dial(t)
	o := s.options()
	o.AutoRelogin, o.KeepAlive, o.Timeout = true, true, 3*time.Second
	relogging, err := Dial(o)
	if err != nil {
		t.Fatal(err)
	}
	defer relogging.Close()
	s.control(t, "/sim/invalidate-sessions")
	_, err = plain.ListTasks()
	wantError(t, "session ended", err, KindNAS, 119)
	if plain.Ping() {
		t.Error("Ping of an ended session")
	}
	if _, err := relogging.ListTasks(); err != nil {
		t.Errorf("with AutoRelogin: %v", err)
	}
}

func TestHTTPS(t *testing.T) {
	s := startSim(t, frozen, "--tls")
	fp, err := ServerFingerprint("127.0.0.1", s.port)
	if err != nil || fp != s.fingerprint {
		t.Fatalf("ServerFingerprint: %q, %v; want %q", fp, err, s.fingerprint)
	}
	o := s.options()
	o.Pin = strings.ToLower(fp)
	c, err := Dial(o)
	if err != nil {
		t.Fatalf("pinned: %v", err)
	}
	defer c.Close()
	if _, err := c.ListTasks(); err != nil {
		t.Error(err)
	}
	o.Pin = strings.Repeat("00", 32)
	_, err = Dial(o)
	wantError(t, "another pin", err, KindTransport, 0)
	o.Pin, o.HTTPS = "", true
	_, err = Dial(o)
	wantError(t, "self-signed, verified", err, KindTransport, 0)

	_, err = ServerFingerprint("127.0.0.1", startSim(t, frozen).port)
	wantError(t, "fingerprint of plain HTTP", err, KindTransport, 0)
}

func TestVersion(t *testing.T) {
	want, err := exec.Command("pkg-config", "--modversion", "synods").Output()
	if err != nil {
		t.Fatal(err)
	}
	if got := Version(); got != strings.TrimSpace(string(want)) {
		t.Errorf("Version %q, pkg-config says %q", got, want)
	}
}

// The README's example, run as it is written there against a simulator.
func TestReadmeExample(t *testing.T) {
	readme, err := os.ReadFile("README.md")
	if err != nil {
		t.Fatal(err)
	}
	start := bytes.Index(readme, []byte("```go\npackage main\n"))
	end := bytes.Index(readme[start+1:], []byte("\n```\n"))
	if start < 0 || end < 0 {
		t.Fatal("no example program in README.md")
	}
	program := readme[start+len("```go\n") : start+1+end+1]
	here, err := os.Getwd()
	if err != nil {
		t.Fatal(err)
	}
	dir := t.TempDir()
	module := "module example.com/readme\n\ngo 1.19\n\nrequire example.com/synods v0.0.0\n\n" +
		"replace example.com/synods => " + here + "\n"
	for name, text := range map[string][]byte{"go.mod": []byte(module), "main.go": program} {
		if err := os.WriteFile(filepath.Join(dir, name), text, 0o600); err != nil {
			t.Fatal(err)
		}
	}
	s := startSim(t, frozen, "--account", "admin", "--task-title", "first", "--task-title", "second")
	run := exec.Command(filepath.Join(runtime.GOROOT(), "bin", "go"), "run", ".")
	run.Dir = dir
	run.Env = append(os.Environ(), "NAS_HOST=127.0.0.1", "NAS_PORT="+strconv.Itoa(s.port),
		"NAS_PASSWORD="+simPassword)
	out, err := run.CombinedOutput()
	if want := "dbid_1 first 0%\ndbid_2 second 0%\n"; err != nil || string(out) != want {
		t.Errorf("the example: %v\n%s\nwant\n%s", err, out, want)
	}
}
