package synods

// #include <synods.h>
import "C"

import (
	"encoding/json"
	"math"
	"time"
)

// How long Search waits between two looks at a running search's results.
const searchPoll = 500 * time.Millisecond

// Search searches the NAS's enabled search engines for keyword and gives the
// results, the most seeded first, at most limit of them (below 1: all), each
// as the NAS gives it (title, dlurl: the link for AddURL, size, seeds,
// leechs, date, module_title, ...). It polls until the NAS says the search is
// finished or timeout has passed (then the results so far), and always makes
// the NAS forget the search at the end; a clean-up that fails after the
// results came is the error returned. An empty keyword, or a negative
// timeout, is KindArgument and nothing is sent.
func (c *Client) Search(keyword string, timeout time.Duration, limit int) (results []json.RawMessage, err error) {
	if timeout < 0 {
		return nil, argumentError("timeout must not be negative")
	}
	if limit < 1 || limit > math.MaxInt32 {
		limit = -1
	}
	start := newArgs("keyword", keyword)
	defer start.free()
	id, err := c.text(start, func() *C.char { return C.ds_search_start(start.p[0]) })
	if err != nil {
		return nil, err
	}
	search := newArgs("search id", id)
	defer search.free()
	defer func() {
		cleaned := c.status(search, func() C.int { return C.ds_search_clean(search.p[0]) })
		if err == nil && cleaned != nil {
			results, err = nil, cleaned
		}
	}()
	deadline := time.Now().Add(timeout)
	for {
		var found struct {
			Finished bool            `json:"finished"`
			Items    json.RawMessage `json:"items"`
		}
		err = c.decoded(search, &found, func() *C.char {
			return C.ds_search_results(search.p[0], 0, C.int(limit))
		})
		if err != nil {
			return nil, err
		}
		left := time.Until(deadline)
		if found.Finished || left <= 0 {
			items := []json.RawMessage{}
			// Items that are not a list are no results.
			if isArray(found.Items) {
				_ = json.Unmarshal(found.Items, &items)
			}
			return items, nil
		}
		if left > searchPoll {
			left = searchPoll
		}
		time.Sleep(left)
	}
}

// SearchEngines gives the NAS's search engines as it lists them (a JSON
// array; each with its id, title and whether it is enabled).
func (c *Client) SearchEngines() (json.RawMessage, error) {
	data, err := c.raw(nil, func() *C.char { return C.ds_search_modules() })
	if err != nil {
		return nil, err
	}
	return listed(data, "modules"), nil
}

// RSSSites gives the RSS sites the NAS follows (a JSON array; each with its
// id, title, url, last_update and is_updating).
func (c *Client) RSSSites() (json.RawMessage, error) {
	data, err := c.raw(nil, func() *C.char { return C.ds_rss_sites() })
	if err != nil {
		return nil, err
	}
	return listed(data, "sites"), nil
}

// RSSRefresh has the NAS fetch an RSS site's feed again (siteID from
// RSSSites, such as "1"; several joined by commas, or "all").
func (c *Client) RSSRefresh(siteID string) error {
	a := newArgs("site id", siteID)
	defer a.free()
	return c.status(a, func() C.int { return C.ds_rss_refresh(a.p[0]) })
}

// RSSItems gives every item of an RSS site's feed (a JSON array; each with
// its title, download_uri for AddURL, external_link, size and time).
func (c *Client) RSSItems(siteID string) (json.RawMessage, error) {
	a := newArgs("site id", siteID)
	defer a.free()
	data, err := c.raw(a, func() *C.char { return C.ds_rss_items(a.p[0], 0, -1) })
	if err != nil {
		return nil, err
	}
	return listed(data, "feeds"), nil
}

// listed is the array data is, or holds under member; [] when neither.
func listed(data json.RawMessage, member string) json.RawMessage {
	if isArray(data) {
		return data
	}
	var object map[string]json.RawMessage
	if json.Unmarshal(data, &object) == nil && isArray(object[member]) {
		return object[member]
	}
	return json.RawMessage("[]")
}

func isArray(v json.RawMessage) bool {
	var list []json.RawMessage
	return json.Unmarshal(v, &list) == nil && list != nil
}
