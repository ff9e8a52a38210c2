'use strict';
// synods for Node.js: a Client per NAS whose every method returns a
// Promise. Each call runs on a worker thread of the event loop's pool, on
// the Client's own session in the library; the event loop never waits on
// the network.

const ADDON = './build/Release/synods.node';

function loadAddon() {
  try {
    return require(ADDON);
  } catch (error) {
    if (/libsynods/.test(error.message)) {
      throw new Error(`synods: libsynods not found at load (${error.message}): install ` +
                      'libsynods, or rebuild this package (npm rebuild synods) with ' +
                      'PKG_CONFIG_PATH naming the pkg-config directory of the installed library');
    }
    if (error.code === 'MODULE_NOT_FOUND') {
      throw new Error('synods: the native addon was not built: run npm rebuild synods ' +
                      '(it needs libsynods found by pkg-config and the Node.js headers)');
    }
    throw new Error(`synods: cannot load the native addon: ${error.message}`);
  }
}

const native = loadAddon();

// The library's error kinds (ds_last_error_kind), by number.
const KINDS = [undefined, 'argument', 'not_connected', 'transport', 'protocol', 'nas', 'memory',
               'internal'];
const KIND_NAS = 5;

// Milliseconds between two looks at a running search's results.
const SEARCH_POLL_MS = 500;
const DEFAULT_SEARCH_TIMEOUT = 60;

const TLS_PLAIN = 0;
const TLS_VERIFIED = 1;
const TLS_PINNED = 2;

class SynodsError extends Error {
  /**
   * @param {string} message the library's text
   * @param {string} kind one of 'argument', 'not_connected', 'transport',
   *   'protocol', 'nas', 'memory', 'internal'
   * @param {number} code the NAS's status code, 0 when none
   */
  constructor(message, kind, code = 0) {
    super(message);
    this.name = 'SynodsError';
    this.kind = kind;
    this.code = code;
  }
}

function argumentError(message) {
  return new SynodsError(message, 'argument', 0);
}

function notConnected() {
  return new SynodsError('Not connected to NAS', 'not_connected', 0);
}

// Arguments --------------------------------------------------------------------
// Each check throws inside an async method, so a bad argument rejects the
// call's promise before anything reaches the library.

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value;
}

function text(value, name) {
  if (typeof value !== 'string') {
    throw argumentError(`${name} must be a string, not ${describe(value)}`);
  }
  if (value.includes('\0')) throw argumentError(`${name} must not contain a NUL character`);
  return value;
}

function optionalText(value, name) {
  return value === undefined || value === null ? null : text(value, name);
}

function int(value, name) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw argumentError(`${name} must be an integer, not ${describe(value)}`);
  }
  if (value < -2147483648 || value > 2147483647) {
    throw argumentError(`${name} out of range: ${value}`);
  }
  return value;
}

function flag(value, name, fallback = false) {
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') {
    throw argumentError(`${name} must be a boolean, not ${describe(value)}`);
  }
  return value;
}

// A string as it is, or an array of strings joined by separator.
function list(value, name, separator) {
  if (typeof value === 'string') return text(value, name);
  if (!Array.isArray(value)) {
    throw argumentError(`${name} must be a string or an array of strings, not ` +
                        describe(value));
  }
  value.forEach((entry, i) => text(entry, `${name}[${i}]`));
  return text(value.join(separator), name);
}

function ids(value) {
  if (Array.isArray(value) && value.length === 0) throw argumentError('ids must not be empty');
  return list(value, 'ids', ',');
}

// An id the NAS may give as a number or a text.
function siteId(value) {
  if (typeof value === 'number') return String(int(value, 'siteId'));
  return text(value, 'siteId');
}

function seconds(value, name) {
  if (typeof value !== 'number' || Number.isNaN(value) || value < 0) {
    throw argumentError(`${name} must be 0 or more seconds, not ${String(value)}`);
  }
  return value;
}

// A count of at least 1 as the library takes it; undefined or null: all (-1).
function limit(value) {
  if (value === undefined || value === null) return -1;
  if (int(value, 'limit') < 1) throw argumentError(`limit must be 1 or more, not ${value}`);
  return value;
}

// The options object of a call: undefined means none; a name not in names
// is refused, so that a misspelt option never goes unnoticed.
function options(value, names, what) {
  if (value === undefined) return {};
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw argumentError(`${what} must be an object, not ${describe(value)}`);
  }
  for (const key of Object.keys(value)) {
    if (!names.includes(key)) throw argumentError(`${what}: unknown option ${key}`);
  }
  return value;
}

// Outcomes -------------------------------------------------------------------------
// The addon resolves [result, error text, kind, NAS code], copied on the
// worker thread right after the call.

function failure([result, message, kind, code]) {
  let nasCode = kind === KIND_NAS ? code : 0;
  // A status call's refusal is the NAS's code even where the kind says less.
  if (kind === KIND_NAS && nasCode <= 0 && typeof result === 'number' && result > 0) {
    nasCode = result;
  }
  return new SynodsError(message || 'Internal error: the call failed without a message',
                         KINDS[kind] || 'internal', nasCode);
}

function status(outcome) {
  if (outcome[0] !== 0) throw failure(outcome);
}

function count(outcome) {
  if (outcome[0] < 0) throw failure(outcome);
  return outcome[0];
}

// Only the error text tells a failed text call from an empty result.
function textResult(outcome) {
  if (outcome[1] !== '') throw failure(outcome);
  return outcome[0];
}

function jsonResult(outcome) {
  return JSON.parse(textResult(outcome));
}

// The array that data holds under member; [] when there is none.
function listed(data, member) {
  const value = data !== null && typeof data === 'object' ? data[member] : undefined;
  return Array.isArray(value) ? value : [];
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Clients ----------------------------------------------------------------------------

const CLIENT_OPTIONS = ['host', 'port', 'user', 'password', 'https', 'pin', 'timeout', 'otpCode',
                        'deviceId', 'keepalive', 'autoRelogin'];

function clientSettings(value) {
  const given = options(value, CLIENT_OPTIONS, 'Client options');
  const pin = optionalText(given.pin, 'pin');
  return {
    host: text(given.host, 'host'),
    port: given.port === undefined ? 0 : int(given.port, 'port'),
    user: given.user === undefined ? '' : text(given.user, 'user'),
    password: optionalText(given.password, 'password'),
    https: flag(given.https, 'https') || pin !== null,
    pin,
    timeout: given.timeout === undefined || given.timeout === null ? null
      : int(given.timeout, 'timeout'),
    otpCode: optionalText(given.otpCode, 'otpCode'),
    deviceId: optionalText(given.deviceId, 'deviceId'),
    keepalive: flag(given.keepalive, 'keepalive'),
    autoRelogin: flag(given.autoRelogin, 'autoRelogin'),
  };
}

class Client {
  #settings = null;
  // A constructor never throws: bad options reject connect() instead.
  #invalid = null;
  #session = null;

  constructor(settings) {
    try {
      this.#settings = clientSettings(settings);
    } catch (error) {
      this.#invalid = error;
    }
  }

  /** The library's id of this Client's session: null before the first
   *  connect() and after close(). */
  get session() {
    return this.#session;
  }

  /** Whether the Client's session is logged in (local state, nothing sent). */
  get connected() {
    return this.#session !== null && native.isConnected(this.#session);
  }

  /** The device id the last login returned, '' when none. */
  get deviceId() {
    return this.#session === null ? '' : native.deviceId(this.#session);
  }

  // One library call on this Client's session.
  async #call(name, ...args) {
    const session = this.#session;
    if (session === null) throw notConnected();
    return native.call(session, name, ...args);
  }

  async connect(otp) {
    if (this.#invalid) throw this.#invalid;
    const given = options(otp, ['otpCode'], 'connect options');
    const otpCode = optionalText(given.otpCode, 'otpCode');
    if (this.#session === null) {
      const made = native.sessionNew();
      if (made[0] < 0) throw failure(made);
      this.#session = made[0];
    }
    const s = this.#settings;
    const code = otpCode !== null ? otpCode : s.otpCode;
    const mode = !s.https ? TLS_PLAIN : s.pin !== null ? TLS_PINNED : TLS_VERIFIED;
    status(await this.#call('connect', s.host, s.port, s.user, s.password, code, mode, s.pin,
                            s.timeout, s.keepalive ? 1 : 0,
                            s.autoRelogin ? 1 : 0, s.deviceId));
    if (code) {
      // The code is good once; the device the NAS now trusts is not.
      s.otpCode = null;
      s.deviceId = this.deviceId || s.deviceId;
    }
  }

  async disconnect() {
    await this.#call('disconnect');
  }

  // Closing a closed Client does nothing: a teardown may run twice.
  async close() {
    const session = this.#session;
    if (session === null) return;
    this.#session = null;
    status(await native.call(session, 'sessionFree'));
  }

  async ping() {
    return (await this.#call('ping'))[0] === 1;
  }

  async listTasks(filter) {
    const given = options(filter, ['status'], 'listTasks options');
    const words = given.status === undefined || given.status === null ? null
      : list(given.status, 'status', ',');
    return jsonResult(await this.#call('listTasks', words));
  }

  async getTask(id) {
    return jsonResult(await this.#call('getTask', text(id, 'id')));
  }

  async taskDetails(id) {
    return jsonResult(await this.#call('taskDetails', text(id, 'id')));
  }

  async pause(taskIds) {
    status(await this.#call('pause', ids(taskIds)));
  }

  async resume(taskIds) {
    status(await this.#call('resume', ids(taskIds)));
  }

  async delete(taskIds, how) {
    const chosen = ids(taskIds);
    const given = options(how, ['forceComplete'], 'delete options');
    const force = flag(given.forceComplete, 'forceComplete');
    status(await this.#call('delete', chosen, force ? 1 : 0));
  }

  async setDestination(taskIds, folder) {
    const chosen = ids(taskIds);
    status(await this.#call('setDestination', chosen, text(folder, 'folder')));
  }

  async pauseAll() {
    return count(await this.#call('pauseAll'));
  }

  async resumeAll() {
    return count(await this.#call('resumeAll'));
  }

  async deleteCompleted() {
    return count(await this.#call('deleteCompleted'));
  }

  async addUrl(url, where) {
    const link = text(url, 'url');
    return textResult(await this.#call('createTask', link, destination(where, 'addUrl')));
  }

  async addUrls(urls, where) {
    const lines = list(urls, 'urls', '\n');
    const outcome = await this.#call('addUrls', lines, destination(where, 'addUrls'));
    // 0 means every entry failed.
    if (count(outcome) === 0) throw failure(outcome);
    return outcome[0];
  }

  async addTorrent(path, where) {
    const file = text(path, 'path');
    status(await this.#call('addTorrent', file, destination(where, 'addTorrent')));
  }

  async info() {
    return jsonResult(await this.#call('info'));
  }

  async stats() {
    return jsonResult(await this.#call('stats'));
  }

  async getConfig() {
    return jsonResult(await this.#call('getConfig'));
  }

  async setSpeedLimit(limits) {
    const given = options(limits, ['download', 'upload'], 'setSpeedLimit options');
    const download = given.download === undefined ? -1 : int(given.download, 'download');
    const upload = given.upload === undefined ? -1 : int(given.upload, 'upload');
    status(await this.#call('setSpeedLimit', download, upload));
  }

  async getDefaultDestination() {
    return textResult(await this.#call('getDefaultDestination'));
  }

  async setDefaultDestination(folder) {
    status(await this.#call('setDefaultDestination', text(folder, 'folder')));
  }

  async schedule() {
    return jsonResult(await this.#call('schedule'));
  }

  async setSchedule(settings) {
    const given = options(settings, ['enabled', 'emuleEnabled'], 'setSchedule options');
    if (given.enabled === undefined) throw argumentError('enabled must be given');
    const enabled = flag(given.enabled, 'enabled');
    const emule = flag(given.emuleEnabled, 'emuleEnabled');
    status(await this.#call('setSchedule', enabled ? 1 : 0, emule ? 1 : 0));
  }

  // Polls until the NAS says the search is finished or timeout seconds have
  // passed (then the results so far), and cleans the search on the NAS in
  // every case; a failed poll is the error reported, not the clean-up's.
  async search(keyword, how) {
    const given = options(how, ['timeout', 'limit'], 'search options');
    const wait = given.timeout === undefined ? DEFAULT_SEARCH_TIMEOUT
      : seconds(given.timeout, 'timeout');
    const most = limit(given.limit);
    const searchId = textResult(await this.#call('searchStart', text(keyword, 'keyword')));
    let found;
    try {
      const deadline = Date.now() + wait * 1000;
      for (;;) {
        found = jsonResult(await this.#call('searchResults', searchId, 0, most));
        const left = deadline - Date.now();
        if (found.finished === true || left <= 0) break;
        await sleep(Math.min(SEARCH_POLL_MS, left));
      }
    } catch (error) {
      await this.#call('searchClean', searchId).catch(() => {});
      throw error;
    }
    status(await this.#call('searchClean', searchId));
    return listed(found, 'items');
  }

  async searchEngines() {
    const data = jsonResult(await this.#call('searchModules'));
    return Array.isArray(data) ? data : listed(data, 'modules');
  }

  async rssSites() {
    return listed(jsonResult(await this.#call('rssSites')), 'sites');
  }

  async rssRefresh(site) {
    status(await this.#call('rssRefresh', siteId(site)));
  }

  async rssItems(site) {
    return listed(jsonResult(await this.#call('rssItems', siteId(site), 0, -1)), 'feeds');
  }

  async listShares() {
    return jsonResult(await this.#call('listShares'));
  }

  async listFolders(path) {
    return jsonResult(await this.#call('listFolders', text(path, 'path')));
  }

  /** The SHA-256 fingerprint of the certificate host:port shows, read over
   *  TLS without verifying anything (port below 1: 5001). */
  static async serverFingerprint(host, port = 0) {
    const args = [text(host, 'host'), int(port, 'port')];
    return textResult(await native.call(0, 'serverFingerprint', ...args));
  }
}

function destination(where, method) {
  return optionalText(options(where, ['destination'], `${method} options`).destination,
                      'destination');
}

/** The library's version text, such as '2.2.0'. */
function version() {
  return native.version();
}

// Assigned one by one, so that ES modules can import them by name.
exports.Client = Client;
exports.SynodsError = SynodsError;
exports.version = version;
