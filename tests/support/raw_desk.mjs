// A desk on a real WebSocket, for the benchmarks and the tests that time the
// phone page's tasks: the browser's own socket code takes every message, as
// from the phone bridge, and none of it passes through the browser's test
// protocol (a mock socket's messages come as calls of that protocol, whose
// tasks cannot be told from the page's own).
//
// A loopback server that serves the page at /m (and `files`: path → { body,
// type }, or a function of the path for anything else) and a WebSocket
// (RFC 6455, text frames only) that pairs any code, acknowledges every
// command as the bridge does, and answers content requests from
// `answers[kind](msg)` (a result, or null for none).
//
//   const desk = await startRawDesk({ answers });
//   await page.goto(desk.pageUrl);   // pairs with the desk's socket
//   desk.send({ type: 'jobs', jobs: [...] });
//   desk.close();
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';

import { PAGE_FILE } from './chromium.mjs';
import { sortedJson } from './mock_desk.mjs';

function frameOf(text) {
  const body = Buffer.from(text);
  let head;
  if (body.length < 126) head = Buffer.from([0x81, body.length]);
  else if (body.length < 65536) { head = Buffer.alloc(4); head[0] = 0x81; head[1] = 126; head.writeUInt16BE(body.length, 2); }
  else { head = Buffer.alloc(10); head[0] = 0x81; head[1] = 127; head.writeBigUInt64BE(BigInt(body.length), 2); }
  return Buffer.concat([head, body]);
}

export function startRawDesk({ answers = {}, serve = null } = {}) {
  const desk = { socket: null, received: [] };
  desk.send = (msg) => desk.socket.write(frameOf(typeof msg === 'string' ? msg : sortedJson(msg)));
  const onText = (text) => {
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    desk.received.push(msg);
    if (msg.type === 'pair') { desk.send({ type: 'paired', device_id: String(msg.device_id) }); return; }
    desk.send({ type: 'ack', kind: String(msg.type) });
    const answer = answers[msg.type] ? answers[msg.type](msg) : null;
    if (answer) desk.send({ type: 'content.result', kind: msg.type, request_id: msg.request_id, result: answer });
  };
  const server = http.createServer((req, res) => {
    const where = new URL(req.url, 'http://x').pathname;
    const answer = where === '/m' ? { body: readFileSync(PAGE_FILE), type: 'text/html; charset=utf-8' } : serve ? serve(where) : null;
    if (!answer) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': answer.type });
    res.end(answer.body);
  });
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    desk.socket = socket;
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (buffer.length < 2) return;
        let len = buffer[1] & 0x7f;
        let at = 2;
        if (len === 126) { if (buffer.length < 4) return; len = buffer.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buffer.length < 10) return; len = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + 4 + len) return;
        const mask = buffer.subarray(at, at + 4);
        const body = Buffer.from(buffer.subarray(at + 4, at + 4 + len));
        for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
        const opcode = buffer[0] & 0x0f;
        buffer = buffer.subarray(at + 4 + len);
        if (opcode === 1) onText(body.toString('utf8'));
        else if (opcode === 8) socket.end();
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    desk.port = server.address().port;
    desk.origin = `http://127.0.0.1:${desk.port}`;
    desk.pageUrl = (code = 'RT-BENC-HMAR-K000') =>
      `${desk.origin}/m?code=${code}&ws=${encodeURIComponent(`ws://127.0.0.1:${desk.port}/`)}`;
    desk.close = () => {
      if (desk.socket) desk.socket.destroy();
      server.closeAllConnections();
      server.close();
    };
    resolve(desk);
  }));
}
