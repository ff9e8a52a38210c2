# The flattened task records of a listing reply, as `synods list --json` writes them, for
# the whole-process comparison in bench/run.
def text: if type == "string" then . else "" end;
def counter:
  if type == "number" then (if . == floor then . else 0 end)
  elif type == "string" then (if test("^-?[0-9]+$") then tonumber else 0 end)
  else 0 end;
def nas_error:
  {"100": "Unknown error", "101": "Invalid parameter", "102": "The requested API does not exist",
   "103": "The requested method does not exist",
   "104": "The requested version does not support the functionality",
   "105": "The logged in session does not have permission", "106": "Session timeout",
   "107": "Session interrupted by duplicate login", "108": "Failed to upload the file",
   "119": "Invalid SID", "400": "File upload failed", "401": "Max number of tasks reached",
   "402": "Destination denied", "403": "Destination denied", "404": "Invalid task id",
   "405": "Invalid task action", "406": "No default destination or invalid parameter",
   "407": "Set destination failed", "408": "File does not exist",
   "409": "Two-step verification failed", "410": "Password expired", "411": "Account disabled",
   "412": "Permission denied", "413": "Two-step authentication enforced",
   "414": "App password required"}[tostring] // "Synology error";
[.data.tasks[] |
  (.additional.transfer // {}) as $t | (.additional.detail // {}) as $d |
  (.status | text) as $status | ($status | ascii_downcase) as $s |
  (.size | counter) as $total | ($t.size_downloaded | counter) as $down |
  ($t.size_uploaded | counter) as $up | ($t.speed_download | counter) as $speed |
  {id: (.id | text), title: (.title | text), status: $status, type: (.type | text),
   size_total: $total, size_downloaded: $down, size_uploaded: $up, speed_download: $speed,
   speed_upload: ($t.speed_upload | counter), destination: ($d.destination | text),
   username: (.username | text), create_time: ($d.create_time | counter),
   started_time: ($d.started_time | counter), completed_time: ($d.completed_time | counter),
   progress: (if $s == "finished" then 1.0 elif $down <= 0 or $total <= 0 then 0.0
              else ([$down / $total, 1.0] | min) end),
   eta_seconds: (if ($s == "downloading" or $s == "waiting") and $speed > 0 and $total > $down
                 then (($total - $down) / $speed | floor) else -1 end),
   seed_ratio: (if $up <= 0 then 0.0 elif $total > 0 then $up / $total
                elif $down > 0 then $up / $down else 0.0 end),
   error_detail: (if $s != "error" then ""
                  elif $d | has("error_code") | not then "Download error"
                  elif ($d.error_code | type) == "number" and $d.error_code == ($d.error_code | floor)
                  then ($d.error_code | nas_error) else "Synology error" end),
   uri: ($d.uri | text), connected_peers: ($d.connected_peers | counter),
   connected_seeders: ($d.connected_seeders | counter),
   connected_leechers: ($d.connected_leechers | counter), total_peers: ($d.total_peers | counter)}]
