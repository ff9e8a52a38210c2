'use strict';
// A small fake NAS on 127.0.0.1, port 0: it answers each request as route
// says and records what it received, for what the simulator cannot do (hold
// a reply, answer with bytes that are not JSON, refuse one search step).

const http = require('http');

const SID = 'fake-sid';

function envelope(data) {
  return JSON.stringify({ data, success: true });
}

function refusal(code) {
  return JSON.stringify({ error: { code }, success: false });
}

// route({ api, method, params }) gives { body, delayMs } or nothing; logins
// and logouts are answered unless route answers them.
async function startFakeNas(route) {
  const received = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.setEncoding('latin1');
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      const query = new URL(request.url, 'http://fake').searchParams;
      const params = new URLSearchParams(body);
      for (const [key, value] of query) params.set(key, value);
      const call = { api: params.get('api'), method: params.get('method'), params };
      received.push(call);
      const answer = route(call) ||
        (call.method === 'login' ? { body: envelope({ sid: SID }) } : null) ||
        (call.method === 'logout' ? { body: JSON.stringify({ success: true }) } : null) ||
        { body: refusal(103) };
      setTimeout(() => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(answer.body);
      }, answer.delayMs || 0);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    received,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

module.exports = { envelope, refusal, startFakeNas };
