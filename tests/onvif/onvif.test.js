// The simulated camera driven by a real ONVIF client (the `onvif` package): connection, imaging settings onto
// the library's keys as the ISP sees them, options against the adapted style, focus moves, presets as
// schemes, and the refusals of wrong, replayed and hostile requests; on a camera with a motorised lens and
// infrared, and on one with neither.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const { Server, announce, connect, call, raw, waitFor } = require('./support');

const IMAGING = 'http://www.onvif.org/ver20/imaging/wsdl';
const DEVICE = 'http://www.onvif.org/ver10/device/wsdl';

// The mapping as the README's table states it: the ONVIF field, its key, how values scale.
const FIELDS = [
  { path: 'BacklightCompensation/Mode', key: 128, tokens: { OFF: [0], ON: [1] } },
  { path: 'BacklightCompensation/Level', key: 130, scale: 'same' },
  { path: 'Brightness', key: 34, scale: 'same' },
  { path: 'ColorSaturation', key: 2337, scale: 'same' },
  { path: 'Contrast', key: 2353, scale: 'same' },
  { path: 'Exposure/Mode', key: 16, tokens: { AUTO: [0, 2, 3], MANUAL: [1] } },
  { path: 'Exposure/MaxExposureTime', key: 49, scale: 'time' },
  { path: 'Exposure/MaxGain', key: 65, scale: 'same' },
  { path: 'Exposure/ExposureTime', key: 50, scale: 'time' },
  { path: 'Exposure/Gain', key: 66, scale: 'same' },
  { path: 'Exposure/Iris', key: 82, scale: 'iris' },
  { path: 'Focus/AutoFocusMode', options: 'Focus/AutoFocusModes', key: 1536, tokens: { AUTO: [0, 2], MANUAL: [1] } },
  { path: 'Focus/NearLimit', key: 1537, scale: 'distance' },
  { path: 'IrCutFilter', options: 'IrCutFilterModes', key: 144, tokens: { AUTO: [0, 3], ON: [1], OFF: [2] } },
  { path: 'Sharpness', key: 2321, scale: 'same' },
  { path: 'WideDynamicRange/Mode', key: 2368, tokens: { OFF: [0], ON: [1, 2] } },
  { path: 'WideDynamicRange/Level', key: 2369, scale: 'same' },
  { path: 'WhiteBalance/Mode', key: 768, tokens: { AUTO: [0], MANUAL: [1, 2, 3, 4, 5] } },
  { path: 'WhiteBalance/CrGain', options: 'WhiteBalance/YrGain', key: 770, scale: 'same' },
  { path: 'WhiteBalance/CbGain', options: 'WhiteBalance/YbGain', key: 771, scale: 'same' },
  { path: 'Extension/ImageStabilization/Mode', key: 2416, tokens: { OFF: [0], ON: [1] } },
  { path: 'Extension/ImageStabilization/Level', key: 2417, scale: 'same' },
  { path: 'Extension/Extension/Extension/Defogging/Mode', options: 'Extension/Extension/Extension/DefoggingOptions/Mode',
    key: 2400, tokens: { OFF: [0], ON: [1] } },
  { path: 'Extension/Extension/Extension/Defogging/Level',
    options: 'Extension/Extension/Extension/DefoggingOptions/Level', key: 2401, scale: 'unit' },
  { path: 'Extension/Extension/Extension/NoiseReduction/Level',
    options: 'Extension/Extension/Extension/NoiseReductionOptions/Level', key: 2312, scale: 'unit' },
];

// The client's names: the first letter small unless the second is a capital (as it reads the answers).
const clientName = (name) => (name[1] && name[1] === name[1].toUpperCase() ? name : name[0].toLowerCase() + name.slice(1));
const at = (object, path) => path.split('/').reduce((o, part) => (o === undefined ? undefined : o[clientName(part)]), object);
function nested(path, value) {
  const parts = path.split('/').map(clientName);
  const top = {};
  let o = top;
  parts.slice(0, -1).forEach((part) => { o = o[part] = {}; });
  o[parts[parts.length - 1]] = value;
  return top;
}
const round4 = (v) => Math.round(v * 1e4) / 1e4;

// What a choice's name means in ONVIF's unit, read here on our own.
function unitOf(scale, name, choices) {
  if (scale === 'time') return name.startsWith('1/') ? 1e6 / Number(name.slice(2)) : NaN;
  if (scale === 'distance') {
    const m = name.match(/^([\d.]+) (cm|m)$/);
    return m ? Number(m[1]) / (m[2] === 'cm' ? 100 : 1) : NaN;
  }
  const f = (n) => Number(n.replace(/^F/, ''));
  return 20 * Math.log10(f(name) / Math.min(...choices.map((c) => f(c.name))));
}

function controlsOf(style) {
  const controls = {};
  for (const tab of style.tabs) for (const c of tab.controls) if (!c.note) controls[c.id] = c;
  return controls;
}

// Fields whose groups' mode (the schema's required element) the module offers too.
function offeredFields(controls) {
  return FIELDS.filter((f) => {
    if (!controls[f.key]) return false;
    const slash = f.path.lastIndexOf('/');
    const mode = FIELDS.find((g) => g.tokens && g !== f && g.path.slice(0, g.path.lastIndexOf('/')) === f.path.slice(0, slash));
    return !mode || slash < 0 || Boolean(controls[mode.key]);
  });
}

// The ISP's sets since a number of the panel's log: [command, first word].
async function setsSince(server, seen) {
  const log = await server.panel(`/api/isp-log?since=${seen}`);
  return { next: log.next, sets: log.entries.filter((e) => e.direction === 'set').map((e) => [e.command, e.words[0]]) };
}

// A UsernameToken of our own making, with the Created time given.
function envelopeWith(server, operation, created, nonce = crypto.randomBytes(16)) {
  const digest = crypto.createHash('sha1').update(Buffer.concat([nonce, Buffer.from(created), Buffer.from(server.password)]))
    .digest('base64');
  return '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header>' +
    '<Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"><UsernameToken>' +
    `<Username>${server.user}</Username><Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">${digest}</Password>` +
    `<Nonce>${nonce.toString('base64')}</Nonce><Created xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">${created}</Created>` +
    `</UsernameToken></Security></s:Header><s:Body>${operation}</s:Body></s:Envelope>`;
}

for (const device of ['camera', 'camera_fixed']) {
  const lens = device === 'camera';
  describe(`the ${device}`, () => {
    const server = new Server(device);
    let cam;
    let controls;

    before(async () => {
      await server.start();
      cam = await connect(server);
      controls = controlsOf(await server.panel('/api/style'));
    });
    after(async () => {
      assert.strictEqual(await server.stop(), 0, 'the server ended cleanly');
    });

    test('the account is made in the root, private, and printed in the serve output', () => {
      const file = `${server.root}/mnt/mtd/onvif/credentials`;
      assert.strictEqual(fs.statSync(file).mode & 0o777, 0o600);
      assert.match(server.password, /^[A-Za-z0-9]{20}$/);
      assert.ok(fs.readFileSync(file, 'utf8').includes(`password ${server.password}\n`));
    });

    test('the device describes the machine of the root', async () => {
      const status = await server.panel('/api/status');
      const info = await call(cam, 'getDeviceInformation');
      assert.strictEqual(info.model, status.device.hardwareCode);
      assert.strictEqual(info.hardwareId, status.device.hardwareModel);
      const scopes = await call(cam, 'getScopes');
      assert.ok(scopes.some((s) => s.scopeItem === `onvif://www.onvif.org/hardware/${status.device.hardwareCode}`));
      assert.strictEqual(cam.activeSource.sourceToken, 'video0');
      assert.strictEqual(cam.activeSource.height, 1080);
    });

    test('GetOptions gives the adapted style\'s ranges and choices, and nothing the module lacks', async () => {
      const options = await call(cam, 'getVideoSourceOptions');
      const offered = offeredFields(controls);
      for (const f of FIELDS) {
        const o = at(options, f.options || f.path);
        const c = controls[f.key];
        if (!offered.includes(f)) {
          assert.strictEqual(o, undefined, `${f.path}: key ${f.key} is not offered`);
          continue;
        }
        if (f.tokens) {
          const tokens = Object.keys(f.tokens).filter((t) => f.tokens[t].some((v) => c.choices.some((ch) => ch.value === v)));
          assert.deepStrictEqual([].concat(o).sort(), tokens.sort(), f.path);
        } else if (f.scale === 'same') {
          assert.deepStrictEqual(o, { min: c.min, max: c.max }, f.path);
        } else if (f.scale === 'unit') {
          assert.strictEqual(o, true, f.path);
        } else {
          const units = c.choices.map((ch) => round4(unitOf(f.scale, ch.name, c.choices)));
          assert.deepStrictEqual(o, { min: Math.min(...units), max: Math.max(...units) }, f.path);
        }
      }
      assert.strictEqual(at(options, 'Focus/AutoFocusModes') !== undefined, lens);
      assert.strictEqual(at(options, 'Exposure/Iris') !== undefined, lens);
    });

    test('SetImagingSettings of each mapped field sends its key and value to the ISP', async () => {
      let { next } = await setsSince(server, 0);
      const before = await call(cam, 'getImagingSettings');
      const fields = offeredFields(controls);
      assert.ok(fields.length >= (lens ? FIELDS.length : 20), `${fields.length} fields offered`);
      const sent = {};
      for (const f of fields) {
        const c = controls[f.key];
        const current = at(before, f.path);
        let value;
        let keyValue;
        if (f.tokens) {
          value = Object.keys(f.tokens).find((t) => t !== current && f.tokens[t].some((v) => c.choices.some((ch) => ch.value === v)));
          keyValue = f.tokens[value].find((v) => c.choices.some((ch) => ch.value === v));
        } else if (f.scale === 'same') {
          value = current === c.max ? c.min : c.max;
          keyValue = value;
        } else if (f.scale === 'unit') {
          value = current === 0.25 ? 0.75 : 0.25;
          keyValue = Math.round(c.min + value * (c.max - c.min));
        } else {
          const choice = c.choices.find((ch) => round4(unitOf(f.scale, ch.name, c.choices)) !== current);
          value = round4(unitOf(f.scale, choice.name, c.choices));
          keyValue = choice.value;
        }
        if (f.path.startsWith('Extension/ImageStabilization') || f.path.includes('Defogging')) {
          // The client's SetImagingSettings leaves these out: the same request, written here.
          const parts = f.path.split('/');
          const inner = parts.reduceRight((xml, part, i) => (i === parts.length - 1 ? `<tt:${part}>${value}</tt:${part}>`
            : `<tt:${part}>${xml}</tt:${part}>`), '');
          await raw(cam, 'imaging', 'SetImagingSettings', IMAGING, '<VideoSourceToken>video0</VideoSourceToken>' +
            `<ImagingSettings xmlns:tt="http://www.onvif.org/ver10/schema">${inner}</ImagingSettings>`);
        } else {
          await call(cam, 'setImagingSettings', nested(f.path, value));
        }
        const log = await setsSince(server, next);
        next = log.next;
        assert.ok(log.sets.some(([cmd, word]) => cmd === f.key && word === keyValue),
          `${f.path} ${value}: the ISP got ${JSON.stringify(log.sets)}, not (${f.key},${keyValue})`);
        sent[f.path] = value;
      }
      const afterwards = await call(cam, 'getImagingSettings');
      for (const p of Object.keys(sent)) assert.strictEqual(at(afterwards, p), sent[p], p);
      // The client sends no ForcePersistence, whose default is true: each setting was stored.
      server.sensorsim('discard');
      assert.strictEqual(at(await call(cam, 'getImagingSettings'), 'Brightness'), sent.Brightness);
    });

    test('ForcePersistence false leaves the stored scheme alone', async () => {
      server.script('set brightness=20\nflush\n');
      await raw(cam, 'imaging', 'SetImagingSettings', IMAGING, '<VideoSourceToken>video0</VideoSourceToken>' +
        '<ImagingSettings><Brightness xmlns="http://www.onvif.org/ver10/schema">70</Brightness></ImagingSettings>' +
        '<ForcePersistence>false</ForcePersistence>');
      assert.strictEqual((await call(cam, 'getImagingSettings')).brightness, 70);
      server.sensorsim('discard');
      assert.strictEqual((await call(cam, 'getImagingSettings')).brightness, 20);
    });

    test('GetImagingSettings reads what sensorsim set', async () => {
      server.sensorsim('set', 'brightness=33', 'KEY_DN_MODE=3');
      const settings = await call(cam, 'getImagingSettings');
      assert.strictEqual(settings.brightness, 33);
      assert.strictEqual(settings.irCutFilter, 'AUTO');
    });

    test('refused settings change nothing and say why with ONVIF\'s codes', async () => {
      const before = await call(cam, 'getImagingSettings');
      const { next } = await setsSince(server, 0);
      const cases = [
        [{ brightness: 101 }, /takes 0 to 100, not 101/],
        [{ brightness: 'bright' }, /is a number/],
        [{ irCutFilter: 'SOMETIMES' }, /not "SOMETIMES"/],
        [{ exposure: { minExposureTime: 100 } }, /not a setting this camera maps/],
      ];
      if (!lens) cases.push([{ focus: { autoFocusMode: 'MANUAL' } }, /not offered by this camera/]);
      for (const [settings, reason] of cases) {
        await assert.rejects(call(cam, 'setImagingSettings', settings), reason, JSON.stringify(settings));
      }
      assert.deepStrictEqual((await setsSince(server, next)).sets, []);
      assert.deepStrictEqual(await call(cam, 'getImagingSettings'), before);
      const answer = await server.post(envelopeWith(server, '<SetImagingSettings xmlns="' + IMAGING + '">' +
        '<VideoSourceToken>video0</VideoSourceToken><ImagingSettings><Contrast xmlns="http://www.onvif.org/ver10/schema">' +
        '-5</Contrast></ImagingSettings></SetImagingSettings>', new Date().toISOString()));
      assert.strictEqual(answer.status, 400);
      assert.match(answer.body, /<s:Value>ter:InvalidArgVal<\/s:Value><s:Subcode><s:Value>ter:SettingsInvalid<\/s:Value>/);
      await assert.rejects(call(cam, 'getImagingSettings', { token: 'video9' }), /no video source "video9"/);
    });

    test('focus moves through the lens commands, and Stop ends a continuous one', async () => {
      const moveOptions = await call(cam, 'imagingGetMoveOptions');
      if (!lens) {
        assert.deepStrictEqual(moveOptions, {});
        await assert.rejects(call(cam, 'imagingMove', { continuous: { speed: 1 } }), /no focus motor/);
        await assert.rejects(call(cam, 'imagingMove', { absolute: { position: 10 } }), /no focus position/);
        return;
      }
      const range = controls[1552];
      assert.deepStrictEqual(moveOptions.absolute.position, { min: range.min, max: range.max });
      assert.deepStrictEqual(moveOptions.continuous.speed, { min: -1, max: 1 });
      let { next } = await setsSince(server, 0);
      await call(cam, 'imagingMove', { absolute: { position: 1200 } });
      await call(cam, 'imagingMove', { relative: { distance: -200 } });
      let log = await setsSince(server, next);
      next = log.next;
      assert.deepStrictEqual(log.sets, [[1552, 1200], [1552, 1000]]);
      assert.strictEqual((await call(cam, 'imagingGetStatus')).focusStatus20.position, 1000);
      await assert.rejects(call(cam, 'imagingMove', { absolute: { position: range.max + 1 } }), /takes 0 to 65535/);
      // Continuous: focus steps towards far, one after another, until Stop; the scheme records automatic focus.
      await call(cam, 'setImagingSettings', { focus: { autoFocusMode: 'AUTO' } });
      ({ next } = await setsSince(server, next));
      await call(cam, 'imagingMove', { continuous: { speed: 1 } });
      assert.strictEqual((await call(cam, 'imagingGetStatus')).focusStatus20.moveStatus, 'MOVING');
      let far = 0;
      await waitFor(async () => {
        log = await setsSince(server, next);
        next = log.next;
        far += log.sets.filter(([cmd, word]) => cmd === 1554 && word === 1).length;
        return far >= 2;
      }, 'two steps towards far');
      await call(cam, 'imagingStop', {});
      assert.strictEqual((await call(cam, 'imagingGetStatus')).focusStatus20.moveStatus, 'IDLE');
      const stopped = await setsSince(server, next);
      await call(cam, 'imagingGetStatus');
      assert.deepStrictEqual((await setsSince(server, stopped.next)).sets, [], 'no step after the stop');
      // The steps left the lens in manual focus: AUTO takes again although the scheme records it.
      assert.strictEqual((await call(cam, 'getImagingSettings')).focus.autoFocusMode, 'MANUAL');
      await call(cam, 'setImagingSettings', { focus: { autoFocusMode: 'AUTO' } });
      assert.strictEqual((await call(cam, 'getImagingSettings')).focus.autoFocusMode, 'AUTO');
    });

    test('GetSnapshotUri gives the running camera\'s picture, to the clients that proved themselves', async () => {
      const { uri } = await call(cam, 'getSnapshotUri');
      const address = new URL(uri);
      assert.strictEqual(address.port, String(server.port));
      const fetch = (path) => new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port: server.port, path }, (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
        }).on('error', reject);
      });
      const frame = await fetch(address.pathname + address.search);
      assert.strictEqual(frame.status, 200);
      assert.strictEqual(frame.type, 'image/jpeg');
      assert.deepStrictEqual([...frame.body.subarray(0, 3)], [0xff, 0xd8, 0xff], 'a JPEG');
      // The frame's size, from its start-of-frame marker: the profile's resolution.
      const sof = frame.body.indexOf(Buffer.from([0xff, 0xc0]));
      assert.ok(sof > 0);
      assert.deepStrictEqual([frame.body.readUInt16BE(sof + 7), frame.body.readUInt16BE(sof + 5)],
        [cam.activeSource.width, cam.activeSource.height]);
      // The running camera's own picture: frozen, with the clock pinned, it is the frame sensorsim writes.
      const file = `${server.folder}/frame.jpg`;
      server.script(`clock 12:00\nset KEY_FREEZE=1\nsnapshot ${file} ${cam.activeSource.width}x${cam.activeSource.height}\n`);
      const frozen = await fetch(address.pathname + address.search);
      server.script('set KEY_FREEZE=0\nclock free\n');
      assert.ok(frozen.body.equals(fs.readFileSync(file)), 'the snapshot is the camera\'s frame');
      for (const path of [address.pathname, address.pathname + '?token=' + '0'.repeat(32)]) {
        assert.strictEqual((await fetch(path)).status, 403, path);
      }
    });

    test('the schemes are the presets: choosing one switches the scheme', async () => {
      const { data } = await raw(cam, 'imaging', 'GetPresets', IMAGING, '<VideoSourceToken>video0</VideoSourceToken>');
      const presets = data[0].getPresetsResponse[0].preset.map((p) => p.$.token);
      assert.deepStrictEqual(presets, ['scheme0', 'scheme1', 'scheme2', 'scheme3', 'scheme4']);
      server.sensorsim('mode', 'manual');
      await call(cam, 'setCurrentImagingPreset', { presetToken: 'scheme1' });
      assert.match(server.sensorsim('scheme'), /^scheme 1\b/);
      assert.strictEqual((await call(cam, 'getCurrentImagingPreset')).$.token, 'scheme1');
      await assert.rejects(call(cam, 'setCurrentImagingPreset', { presetToken: 'scheme9' }), /no imaging preset "scheme9"/);
      await call(cam, 'setCurrentImagingPreset', { presetToken: 'scheme0' });
      assert.match(server.sensorsim('scheme'), /^scheme 0\b/);
    });

    test('a wrong password, no token, a replayed nonce and a stale token are refused', async () => {
      await assert.rejects(connect(server, { password: server.password + 'x' }), /wrong user name or password/);
      const anonymous = await connect(server, { username: undefined, password: undefined, autoconnect: true })
        .catch((err) => err);
      assert.match(String(anonymous), /no WS-Security UsernameToken/, 'only the clock answers without a token');
      const clock = await server.post('<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>' +
        `<GetSystemDateAndTime xmlns="${DEVICE}"/></s:Body></s:Envelope>`);
      assert.strictEqual(clock.status, 200);
      const once = envelopeWith(server, `<GetDeviceInformation xmlns="${DEVICE}"/>`, new Date().toISOString());
      assert.strictEqual((await server.post(once)).status, 200);
      const replay = await server.post(once);
      assert.strictEqual(replay.status, 400);
      assert.match(replay.body, /ter:NotAuthorized[\s\S]*used before/);
      const stale = await server.post(envelopeWith(server, `<GetDeviceInformation xmlns="${DEVICE}"/>`,
        new Date(Date.now() - 10 * 60 * 1000).toISOString()));
      assert.strictEqual(stale.status, 400);
      assert.match(stale.body, /created \d+ s before the camera/);
    });

    test('hostile requests get a fault or an HTTP refusal, and the camera goes on', async () => {
      const token = () => envelopeWith(server, `<GetDeviceInformation xmlns="${DEVICE}"/>`, new Date().toISOString());
      const cases = [
        [Buffer.from(token().replace('<GetDeviceInformation', '<GetDevice\0Information')), 400, /ter:WellFormed/],
        ['<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><a>', 400, /ter:WellFormed/],
        ['<!DOCTYPE a [<!ENTITY a "aaaaaaaaaa">]>' + token(), 400, /document type/],
        [token().replace('http://www.w3.org/2003/05/soap-envelope', 'http://schemas.xmlsoap.org/soap/envelope/'), 400,
          /s:VersionMismatch/],
        [token().replace('GetDeviceInformation', 'SystemReboot').replace('GetDeviceInformation', 'SystemReboot'), 500,
          /ter:ActionNotSupported/],
      ];
      for (const [body, status, pattern] of cases) {
        const answer = await server.post(body);
        assert.strictEqual(answer.status, status, answer.body);
        assert.match(answer.body, pattern);
      }
      // A body over 64 KB is refused from its announced length, before any of it is read.
      const huge = await announce(server.port, 1 << 20);
      assert.strictEqual(huge.status, 413);
      assert.match(huge.body, /ter:InvalidArgVal[\s\S]*larger than 64 KB/);
      const rebinding = await server.post(token(), { Host: 'evil.example' });
      assert.strictEqual(rebinding.status, 403);
      assert.ok((await call(cam, 'getDeviceInformation')).model, 'the camera still answers');
    });
  });
}
