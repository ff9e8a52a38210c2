package synods

// #include <synods.h>
import "C"

import "strings"

// Task is the library's task record, one field per member in the record's
// order, so that json.Unmarshal of the library's text fills it whole.
type Task struct {
	ID                string  `json:"id"`
	Title             string  `json:"title"`
	Status            string  `json:"status"` // "waiting", "downloading", "paused", "finished", "seeding", "error", ...
	Type              string  `json:"type"`   // "bt", "http", "ftp", "emule", ...
	SizeTotal         int64   `json:"size_total"`
	SizeDownloaded    int64   `json:"size_downloaded"`
	SizeUploaded      int64   `json:"size_uploaded"`
	SpeedDownload     int64   `json:"speed_download"` // bytes per second
	SpeedUpload       int64   `json:"speed_upload"`
	Destination       string  `json:"destination"`
	Username          string  `json:"username"`
	CreateTime        int64   `json:"create_time"` // Unix seconds
	StartedTime       int64   `json:"started_time"`
	CompletedTime     int64   `json:"completed_time"`
	Progress          float64 `json:"progress"`    // 0.0 to 1.0
	ETASeconds        int64   `json:"eta_seconds"` // -1 when unknown
	SeedRatio         float64 `json:"seed_ratio"`
	ErrorDetail       string  `json:"error_detail"`
	URI               string  `json:"uri"`
	ConnectedPeers    int     `json:"connected_peers"`
	ConnectedSeeders  int     `json:"connected_seeders"`
	ConnectedLeechers int     `json:"connected_leechers"`
	TotalPeers        int     `json:"total_peers"`
}

// TaskDetails is one task in full: its record, then its files, trackers and
// peers (empty when the NAS gave none).
type TaskDetails struct {
	Task
	Files    []File    `json:"files"`
	Trackers []Tracker `json:"trackers"`
	Peers    []Peer    `json:"peers"`
}

// File is one file of a task.
type File struct {
	Index          int64   `json:"index"` // its place in the NAS's list, from 0
	Name           string  `json:"name"`
	Size           int64   `json:"size"`
	SizeDownloaded int64   `json:"size_downloaded"`
	Progress       float64 `json:"progress"` // 0.0 to 1.0
	Priority       string  `json:"priority"` // "skip", "low", "normal", "high" or ""
}

// Tracker is one tracker of a BitTorrent task.
type Tracker struct {
	URL         string `json:"url"`
	Status      string `json:"status"`
	Seeds       int64  `json:"seeds"`
	Peers       int64  `json:"peers"`
	UpdateTimer int64  `json:"update_timer"` // seconds to the next announce
}

// Peer is one connected peer of a BitTorrent task.
type Peer struct {
	Address       string  `json:"address"`
	Agent         string  `json:"agent"`
	Progress      float64 `json:"progress"` // as the NAS gives it, 0.0 to 1.0
	SpeedDownload int64   `json:"speed_download"`
	SpeedUpload   int64   `json:"speed_upload"`
}

// ListTasks gives every task, or with statuses those whose status is one of
// them ("downloading", "waiting", ...; letter case ignored).
func (c *Client) ListTasks(statuses ...string) ([]Task, error) {
	text, err := c.listTasksText(statuses)
	if err != nil {
		return nil, err
	}
	tasks := []Task{}
	if err := decode(text, &tasks); err != nil {
		return nil, err
	}
	return tasks, nil
}

func (c *Client) listTasksText(statuses []string) (string, error) {
	if len(statuses) == 0 {
		return c.text(nil, func() *C.char { return C.ds_list_tasks() })
	}
	a := newArgs("status", strings.Join(statuses, ","))
	defer a.free()
	return c.text(a, func() *C.char { return C.ds_list_tasks_filtered(a.p[0]) })
}

// GetTask gives one task by its id. A task the NAS does not know is KindNAS
// with the NAS's code.
func (c *Client) GetTask(id string) (Task, error) {
	var t Task
	a := newArgs("task id", id)
	defer a.free()
	err := c.decoded(a, &t, func() *C.char { return C.ds_get_task(a.p[0]) })
	return t, err
}

// TaskDetails gives one task in full; it fails as GetTask does.
func (c *Client) TaskDetails(id string) (TaskDetails, error) {
	var d TaskDetails
	text, err := c.taskDetailsText(id)
	if err == nil {
		err = decode(text, &d)
	}
	return d, err
}

func (c *Client) taskDetailsText(id string) (string, error) {
	a := newArgs("task id", id)
	defer a.free()
	return c.text(a, func() *C.char { return C.ds_task_details(a.p[0]) })
}

// Pause pauses the tasks of ids (at least one: none is KindArgument and
// nothing is sent). A task the NAS refuses makes it fail with the NAS's code
// for the first one.
func (c *Client) Pause(ids ...string) error {
	a := idArgs(ids)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_pause(a.p[0]) })
}

// Resume resumes the tasks of ids, as Pause.
func (c *Client) Resume(ids ...string) error {
	a := idArgs(ids)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_resume(a.p[0]) })
}

// Delete deletes the tasks of ids, as Pause; forceComplete moves the partly
// downloaded files of unfinished tasks to their destination instead of
// discarding them.
func (c *Client) Delete(forceComplete bool, ids ...string) error {
	a := idArgs(ids)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_delete(a.p[0], cBool(forceComplete)) })
}

// SetDestination moves the tasks of ids (as Pause) to folder, a shared
// folder path ("video/tv"). An empty folder is KindArgument; one the NAS
// does not have is KindNAS 403.
func (c *Client) SetDestination(folder string, ids ...string) error {
	a := idArgs(ids, "folder", folder)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_set_destination(a.p[0], a.p[1]) })
}

// PauseAll pauses every task that is not paused, finished or failed and
// gives how many it paused.
func (c *Client) PauseAll() (int, error) {
	return c.count(func() C.int { return C.ds_pause_all() })
}

// ResumeAll resumes every paused task and gives how many.
func (c *Client) ResumeAll() (int, error) {
	return c.count(func() C.int { return C.ds_resume_all() })
}

// DeleteCompleted deletes every finished or failed task and gives how many.
func (c *Client) DeleteCompleted() (int, error) {
	return c.count(func() C.int { return C.ds_delete_completed() })
}

// AddURL creates a task from a URL or magnet link into destination (a shared
// folder path; "": the NAS's default) and gives the new task's id, "" when
// the task was added but the NAS did not name it.
func (c *Client) AddURL(url, destination string) (string, error) {
	a := newArgs("url", url, "destination", destination)
	defer a.free()
	return c.text(a, func() *C.char { return C.ds_create_task(a.p[0], a.p[1]) })
}

// AddURLs creates one task per URL into destination, as AddURL. When any
// entry failed the error is the last failure, although the entries before it
// may have been added; none given is KindArgument. A URL holding a line break
// is KindArgument too, and nothing is sent: the library reads one URL a line.
func (c *Client) AddURLs(urls []string, destination string) error {
	for _, url := range urls {
		if strings.ContainsAny(url, "\r\n") {
			return argumentError("url must not contain a line break")
		}
	}
	a := newArgs("urls", strings.Join(urls, "\n"), "destination", destination)
	defer a.free()
	if err := a.failure(); err != nil {
		return err
	}
	return c.section(func() error {
		// The one call whose success may carry an error text: some entries
		// were added, a later one was not.
		if added := C.ds_add_urls(a.p[0], a.p[1]); added <= 0 || *C.ds_last_error() != 0 {
			return lastError(-1)
		}
		return nil
	})
}

// AddTorrent uploads a local .torrent file (up to 20 MiB) as a new task into
// destination, as AddURL.
func (c *Client) AddTorrent(path, destination string) error {
	a := newArgs("path", path, "destination", destination)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_add_torrent(a.p[0], a.p[1]) })
}

// idArgs is ids joined as the library takes them, then more texts as
// newArgs takes them. No id, or an empty one, is refused here: joined, it
// would read as no id or as another list.
func idArgs(ids []string, more ...string) *args {
	a := newArgs(append([]string{"task id", strings.Join(ids, ",")}, more...)...)
	for _, id := range ids {
		if id == "" {
			a.err = argumentError("Task IDs cannot be empty")
		}
	}
	if len(ids) == 0 {
		a.err = argumentError("Task IDs cannot be empty")
	}
	return a
}
