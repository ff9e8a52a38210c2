// Types of the synods package: a Client per NAS whose methods return
// Promises. Times are in seconds; records are plain objects whose members
// are named as the library writes them.

/** What went wrong, as the library reports it. */
export type ErrorKind =
  | 'argument'       // caller input refused before anything was sent
  | 'not_connected'  // no session: never connected, logged out, or the Client closed
  | 'transport'      // resolve, connect, send, receive, timeout, TLS, an HTTP error page
  | 'protocol'       // a reply that is not HTTP, not JSON, cut short or too large
  | 'nas'            // the NAS refused: see code
  | 'memory'         // memory ran out
  | 'internal';      // a fault inside the library

/** Every failure of a Client's call rejects with one of these. */
export class SynodsError extends Error {
  constructor(message: string, kind: ErrorKind, code?: number);
  readonly name: 'SynodsError';
  /** The library's error text. */
  readonly message: string;
  readonly kind: ErrorKind;
  /** The NAS's status code when kind is 'nas', else 0. */
  readonly code: number;
}

export interface ClientOptions {
  /** A name, an IPv4 address or an IPv6 literal (at most 255 bytes). */
  host: string;
  /** Below 1 (the default 0): 5000, or 5001 with HTTPS. */
  port?: number;
  /** The account to log in with. */
  user?: string;
  password?: string | null;
  /** HTTPS with the certificate checked against the system's trust store. */
  https?: boolean;
  /** HTTPS pinned to this SHA-256 certificate fingerprint (64 hex digits;
   *  colons, spaces and case ignored): see Client.serverFingerprint(). */
  pin?: string | null;
  /** Seconds each network wait may take, 1 to 300 (the library's 10 when not given). */
  timeout?: number | null;
  /** The account's 2-step verification code for the first login. */
  otpCode?: string | null;
  /** A trusted device id from an earlier login with a code (client.deviceId). */
  deviceId?: string | null;
  /** Keep connections to the NAS open between calls. */
  keepalive?: boolean;
  /** Log in again by itself when the NAS ends the session (106, 107, 119). */
  autoRelogin?: boolean;
}

/** A task's status word, as the NAS gives it. */
export type TaskStatus =
  | 'waiting' | 'downloading' | 'paused' | 'finishing' | 'finished' | 'hash_checking'
  | 'seeding' | 'filehosting_waiting' | 'extracting' | 'error'
  | (string & {});

/** A download task: 23 members, in this order. */
export interface Task {
  id: string;
  title: string;
  status: TaskStatus;
  /** 'bt', 'http', 'ftp', 'nzb', 'emule', ... */
  type: string;
  size_total: number;
  size_downloaded: number;
  size_uploaded: number;
  /** Bytes per second. */
  speed_download: number;
  speed_upload: number;
  destination: string;
  username: string;
  /** Unix times in seconds; 0 when not yet. */
  create_time: number;
  started_time: number;
  completed_time: number;
  /** 0.0 to 1.0. */
  progress: number;
  /** -1 when unknown. */
  eta_seconds: number;
  seed_ratio: number;
  error_detail: string;
  uri: string;
  connected_peers: number;
  connected_seeders: number;
  connected_leechers: number;
  total_peers: number;
}

export interface TaskFile {
  /** Its place in the NAS's list, from 0. */
  index: number;
  name: string;
  size: number;
  size_downloaded: number;
  /** 0.0 to 1.0. */
  progress: number;
  priority: 'skip' | 'low' | 'normal' | 'high' | '' | (string & {});
}

export interface TaskTracker {
  url: string;
  status: string;
  seeds: number;
  peers: number;
  update_timer: number;
}

export interface TaskPeer {
  address: string;
  agent: string;
  progress: number;
  speed_download: number;
  speed_upload: number;
}

/** A task in full: the 23 members of Task, then its files, trackers and peers. */
export interface TaskDetails extends Task {
  files: TaskFile[];
  trackers: TaskTracker[];
  peers: TaskPeer[];
}

/** Download Station's information, as the NAS gives it. */
export interface Info {
  is_manager: boolean;
  version: number;
  version_string: string;
  [member: string]: unknown;
}

/** Current transfer speeds in bytes per second, as the NAS gives them. */
export interface Stats {
  speed_download: number;
  speed_upload: number;
  [member: string]: unknown;
}

/** Download Station's configuration, as the NAS gives it (limits in KB/s, 0: none). */
export interface Config {
  bt_max_download: number;
  bt_max_upload: number;
  default_destination: string;
  emule_enabled: boolean;
  ftp_max_download: number;
  http_max_download: number;
  unzip_service_enabled: boolean;
  [member: string]: unknown;
}

/** The download schedule's settings, as the NAS gives them. */
export interface Schedule {
  enabled: boolean;
  emule_enabled: boolean;
  [member: string]: unknown;
}

export interface Share {
  name: string;
  path: string;
  desc: string;
  isdir: boolean;
}

export interface Folder {
  name: string;
  path: string;
  isdir: boolean;
}

/** One search result, as the NAS gives it; dlurl is the link for addUrl(). */
export interface SearchResult {
  id: number;
  title: string;
  dlurl: string;
  page: string;
  size: number;
  seeds: number;
  leechs: number;
  date: string;
  module_id: string;
  module_title: string;
  [member: string]: unknown;
}

export interface SearchEngine {
  id: string;
  title: string;
  enabled: boolean;
  [member: string]: unknown;
}

export interface RssSite {
  id: number;
  title: string;
  url: string;
  username: string;
  /** Unix time in seconds. */
  last_update: number;
  is_updating: boolean;
  [member: string]: unknown;
}

/** One item of an RSS feed; download_uri is the link for addUrl(). */
export interface RssItem {
  title: string;
  download_uri: string;
  external_link: string;
  size: number;
  /** Unix time in seconds. */
  time: number;
  [member: string]: unknown;
}

/** One task id, or several as an array (not empty) or joined by commas. */
export type TaskIds = string | readonly string[];

export interface DestinationOptions {
  /** A shared folder path on the NAS; not given: the NAS's default. */
  destination?: string | null;
}

/**
 * A session with one NAS. Every method returns a Promise whose call runs on a
 * worker thread, and rejects with a SynodsError; a bad argument rejects with
 * kind 'argument' before anything is sent (the constructor never throws: bad
 * options reject connect()). Several calls may be in flight at once.
 */
export class Client {
  constructor(options: ClientOptions);

  /** The library's id of this Client's session: null before the first
   *  connect() and after close(). */
  readonly session: number | null;
  /** Whether the session is logged in. */
  readonly connected: boolean;
  /** The device id the last login returned, '' when none: give it as
   *  deviceId to a later Client to log in without a 2-step code. */
  readonly deviceId: string;

  /** Logs in (the Client's first connect makes its session), with the
   *  options' settings and otpCode, else the Client's own. */
  connect(options?: { otpCode?: string | null }): Promise<void>;
  /** Logs out and keeps the session with its settings for a later connect();
   *  rejects with 'not_connected' when the Client has no session. */
  disconnect(): Promise<void>;
  /** Logs out and frees the session; later calls reject with 'not_connected'
   *  (a later connect() makes a new session). Closing a closed Client does nothing. */
  close(): Promise<void>;
  /** Whether the NAS still accepts the session (false when logged out);
   *  rejects with 'not_connected' when the Client has no session. */
  ping(): Promise<boolean>;

  /** Every task, or those whose status is one of the words given. */
  listTasks(options?: { status?: TaskStatus | readonly TaskStatus[] | null }): Promise<Task[]>;
  getTask(id: string): Promise<Task>;
  taskDetails(id: string): Promise<TaskDetails>;
  pause(ids: TaskIds): Promise<void>;
  resume(ids: TaskIds): Promise<void>;
  /** forceComplete moves the partly downloaded files of unfinished tasks to
   *  their destination instead of discarding them. */
  delete(ids: TaskIds, options?: { forceComplete?: boolean }): Promise<void>;
  setDestination(ids: TaskIds, folder: string): Promise<void>;
  /** Resolve the number of tasks acted on. */
  pauseAll(): Promise<number>;
  resumeAll(): Promise<number>;
  deleteCompleted(): Promise<number>;

  /** Resolves the new task's id, '' when the NAS did not name it. */
  addUrl(url: string, options?: DestinationOptions): Promise<string>;
  /** One task per URL (an array, or a text of lines); resolves the number
   *  added, rejects when none was. */
  addUrls(urls: string | readonly string[], options?: DestinationOptions): Promise<number>;
  /** Uploads a local .torrent file (1 byte to 20 MiB). */
  addTorrent(path: string, options?: DestinationOptions): Promise<void>;

  info(): Promise<Info>;
  stats(): Promise<Stats>;
  getConfig(): Promise<Config>;
  /** BitTorrent limits in KB/s; a limit not given (or negative) is left as it is. */
  setSpeedLimit(limits: { download?: number; upload?: number }): Promise<void>;
  /** '' when none is set. */
  getDefaultDestination(): Promise<string>;
  setDefaultDestination(folder: string): Promise<void>;
  schedule(): Promise<Schedule>;
  setSchedule(settings: { enabled: boolean; emuleEnabled?: boolean }): Promise<void>;

  /** Searches the enabled engines, the most seeded first, at most limit results
   *  (all when not given); waits until the search is finished or timeout seconds
   *  (60 when not given) have passed, and always cleans the search on the NAS. */
  search(keyword: string, options?: { timeout?: number; limit?: number | null }):
    Promise<SearchResult[]>;
  searchEngines(): Promise<SearchEngine[]>;
  rssSites(): Promise<RssSite[]>;
  rssRefresh(siteId: string | number): Promise<void>;
  rssItems(siteId: string | number): Promise<RssItem[]>;

  listShares(): Promise<Share[]>;
  /** The subfolders of a share path such as 'video' or '/video/tv'. */
  listFolders(path: string): Promise<Folder[]>;

  /** The SHA-256 fingerprint ("AB:CD:...", 95 characters) of the certificate
   *  host:port shows, read over TLS without verifying anything (port below 1:
   *  5001), for pinning with the pin option. */
  static serverFingerprint(host: string, port?: number): Promise<string>;
}

/** The library's version text, such as '2.2.0'. */
export function version(): string;
