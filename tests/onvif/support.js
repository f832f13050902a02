// Shared by the ONVIF tests: a sensorsim server on a fresh device root with its ONVIF service and panel, the
// third-party client connected to it, and the panel's views (the adapted style, the ISP log) to check against.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Cam } = require('onvif');

const REPO = path.resolve(__dirname, '..', '..');
const SENSORSIM = process.env.SENSORSIM || path.join(REPO, 'build/tools/sensorsim/sensorsim');
const STARTUP_MS = 30000;

// `sensorsim --root ROOT --device DEVICE serve --onvif 0 --http 0`, and what its start says.
class Server {
  constructor(device) {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'onvif-test-'));
    this.root = path.join(this.folder, 'root');
    this.device = device;
  }

  start() {
    this.process = spawn(SENSORSIM, ['--root', this.root, '--device', this.device, 'serve', '--onvif', '0',
      '--http', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.lines = [];
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('sensorsim did not start: ' + this.lines.join(' | '))),
        STARTUP_MS);
      let pending = '';
      this.process.stderr.on('data', (chunk) => {
        pending += chunk.toString();
        let end;
        while ((end = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, end);
          pending = pending.slice(end + 1);
          this.lines.push(line);
          let m;
          if ((m = line.match(/ONVIF device service on http:\/\/127\.0\.0\.1:(\d+)\/onvif\/device_service/))) {
            this.port = Number(m[1]);
          } else if ((m = line.match(/^onvif: user (\S+) password (\S+)$/))) {
            this.user = m[1];
            this.password = m[2];
          } else if ((m = line.match(/control panel on http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\w+)/))) {
            this.panelPort = Number(m[1]);
            this.panelSecret = m[2];
          } else if (line.includes('serving the camera on')) {
            clearTimeout(timer);
            resolve(this);
          }
        }
      });
      this.process.on('exit', (code) => {
        this.ended = true;
        clearTimeout(timer);
        reject(new Error(`sensorsim ended (${code}): ${this.lines.join(' | ')}`));
      });
      this.process.on('error', (err) => {
        this.ended = true;
        clearTimeout(timer);
        reject(new Error(`sensorsim did not start (${SENSORSIM}): ${err.message}`));
      });
    });
  }

  // SIGTERM, as a user stops it; resolves with the exit code.
  // The device root goes with it, whether or not the server ever ran.
  stop() {
    const removeRoot = (code) => {
      fs.rmSync(this.folder, { recursive: true, force: true });
      return code;
    };
    return new Promise((resolve) => {
      if (!this.process || this.ended) return resolve(removeRoot(this.process ? this.process.exitCode : null));
      this.process.removeAllListeners('exit');
      this.process.on('exit', (code) => {
        this.ended = true;
        resolve(removeRoot(code));
      });
      this.process.kill('SIGTERM');
    });
  }

  // Another sensorsim run on the root, as a user types it: its answer.
  sensorsim(...args) {
    return execFileSync(SENSORSIM, ['--root', this.root, ...args], { encoding: 'utf8' });
  }

  // A script through the server, its lines on standard input.
  script(lines) {
    return execFileSync(SENSORSIM, ['--root', this.root, '--script', '-'], { encoding: 'utf8', input: lines });
  }

  // The control panel's JSON API.
  panel(pathAndQuery) {
    return new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: this.panelPort, path: pathAndQuery,
        headers: { Authorization: `Bearer ${this.panelSecret}` } }, (res) => {
        let body = '';
        res.on('data', (c) => { body += c; });
        res.on('end', () => resolve(JSON.parse(body)));
      }).on('error', reject);
    });
  }

  // Bytes to the ONVIF endpoint as they are: { status, body }.
  post(body, headers = {}) {
    return new Promise((resolve, reject) => {
      const data = Buffer.isBuffer(body) ? body : Buffer.from(body);
      const req = http.request({ host: '127.0.0.1', port: this.port, path: '/onvif/device_service', method: 'POST',
        headers: Object.assign({ 'Content-Type': 'application/soap+xml', 'Content-Length': data.length }, headers) },
      (res) => {
        let text = '';
        res.on('data', (c) => { text += c; });
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      });
      req.on('error', reject);
      req.end(data);
    });
  }
}

// A request head that announces a body of `length` bytes and sends none of it: what the server answers.
function announce(port, length) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
        `Content-Type: application/soap+xml\r\nContent-Length: ${length}\r\n\r\n`);
    });
    let text = '';
    socket.on('data', (c) => { text += c; });
    socket.on('end', () => resolve({ status: Number(text.split(' ')[1]), body: text.slice(text.indexOf('\r\n\r\n') + 4) }));
    socket.on('error', reject);
  });
}

// The client connected as a video-management system connects: clock, services, profiles, video sources.
function connect(server, options = {}) {
  return new Promise((resolve, reject) => {
    const cam = new Cam(Object.assign({ hostname: '127.0.0.1', port: server.port, username: server.user,
      password: server.password, timeout: STARTUP_MS }, options), (err) => (err ? reject(err) : resolve(cam)));
  });
}

// A client method as a promise of its answer.
function call(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, data) => (err ? reject(err) : resolve(data)));
  });
}

// A request the client's methods do not make, sent through the client with its security header.
function raw(cam, service, operation, namespace, content = '') {
  return new Promise((resolve, reject) => {
    cam._request({ service, body: cam._envelopeHeader() + `<${operation} xmlns="${namespace}">${content}</${operation}>` +
      cam._envelopeFooter() }, (err, data, xml) => (err ? reject(err) : resolve({ data, xml })));
  });
}

// Polls until the condition gives a true value, which it resolves with; a generous bound for reporting.
async function waitFor(condition, what, ms = STARTUP_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { Server, announce, connect, call, raw, waitFor, SENSORSIM };
