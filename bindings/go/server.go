package synods

// #include <synods.h>
import "C"

import "encoding/json"

// Folder is a shared folder (Shares) or a folder below one (Folders).
type Folder struct {
	Name  string `json:"name"`
	Path  string `json:"path"`
	Desc  string `json:"desc,omitempty"` // a share's description; folders have none
	IsDir bool   `json:"isdir"`
}

// Info is Download Station's information, as the NAS gives it.
func (c *Client) Info() (json.RawMessage, error) {
	return c.raw(nil, func() *C.char { return C.ds_info() })
}

// Stats is the current total download and upload speeds, as the NAS gives
// them.
func (c *Client) Stats() (json.RawMessage, error) {
	return c.raw(nil, func() *C.char { return C.ds_stats() })
}

// Config is Download Station's configuration, as the NAS gives it.
func (c *Client) Config() (json.RawMessage, error) {
	return c.raw(nil, func() *C.char { return C.ds_get_config() })
}

// SetSpeedLimit sets the BitTorrent download and upload limits in KiB/s; a
// negative limit is left as it is (both negative: nothing is sent).
func (c *Client) SetSpeedLimit(downKiB, upKiB int) error {
	down, downErr := cInt("download limit", downKiB)
	up, upErr := cInt("upload limit", upKiB)
	if err := firstError(downErr, upErr); err != nil {
		return err
	}
	return c.status(nil, func() C.int { return C.ds_set_speed_limit(down, up) })
}

// DefaultDestination is the folder new tasks go to when none is given; ""
// when none is set.
func (c *Client) DefaultDestination() (string, error) {
	return c.text(nil, func() *C.char { return C.ds_get_default_destination() })
}

// SetDefaultDestination sets that folder, a shared folder path.
func (c *Client) SetDefaultDestination(folder string) error {
	a := newArgs("folder", folder)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_set_default_destination(a.p[0]) })
}

// Schedule is the download schedule's settings, as the NAS gives them
// (typically {"enabled":false,"emule_enabled":false}).
func (c *Client) Schedule() (json.RawMessage, error) {
	return c.raw(nil, func() *C.char { return C.ds_schedule() })
}

// SetSchedule turns the download schedule on or off, and its eMule part.
func (c *Client) SetSchedule(enabled, emuleEnabled bool) error {
	return c.status(nil, func() C.int { return C.ds_set_schedule(cBool(enabled), cBool(emuleEnabled)) })
}

// Shares gives the shared folders.
func (c *Client) Shares() ([]Folder, error) {
	folders := []Folder{}
	if err := c.decoded(nil, &folders, func() *C.char { return C.ds_list_shares() }); err != nil {
		return nil, err
	}
	return folders, nil
}

// Folders gives the folders below path, a share or a folder in one
// ("video", "/video/tv"); an empty path is KindArgument.
func (c *Client) Folders(path string) ([]Folder, error) {
	folders := []Folder{}
	a := newArgs("path", path)
	defer a.free()
	if err := c.decoded(a, &folders, func() *C.char { return C.ds_list_folders(a.p[0]) }); err != nil {
		return nil, err
	}
	return folders, nil
}
