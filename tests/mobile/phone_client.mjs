// A scripted phone for the bridge's tests: commands arrive as JSON lines on
// standard input, what the phones see leaves as JSON lines on standard
// output. Several phones (ids) may be open at once.
//
//   {"op":"open","id":"a","url":"ws://127.0.0.1:1234/"}
//   {"op":"send","id":"a","text":"..."}          a text frame
//   {"op":"sendBinary","id":"a","text":"..."}    a binary frame
//   {"op":"ping","id":"a"}                        a ping frame
//   {"op":"sendBig","id":"a","bytes":n}           a JSON string of n bytes
//   {"op":"sendDeep","id":"a","depth":n}          n nested arrays
//   {"op":"sendPart","id":"a","text":"..."}      the first part of a text
//                                                 message, never finished
//   {"op":"flood","id":"a","count":n,"bytes":m,"kind":k}
//                                                 n texts {"type":k,"pad":…}
//                                                 of m bytes each, as fast
//                                                 as they go
//   {"op":"close","id":"a"}
//   {"op":"exit"}
//
// Out: {"id","ev":"open"}, {"id","ev":"message","data"},
// {"id","ev":"close","code"}, {"id","ev":"error","message"}.
import { createInterface } from 'node:readline';
import WebSocket from 'ws';

const phones = new Map();
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

function open(id, url) {
  const ws = new WebSocket(url, { perMessageDeflate: false });
  phones.set(id, ws);
  ws.on('open', () => out({ id, ev: 'open' }));
  ws.on('message', (data, isBinary) => out({ id, ev: 'message', data: data.toString(), binary: isBinary }));
  ws.on('close', (code) => out({ id, ev: 'close', code }));
  ws.on('error', (err) => out({ id, ev: 'error', message: String(err && err.message) }));
}

const rl = createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (!line.trim()) return;
  const cmd = JSON.parse(line);
  const ws = phones.get(cmd.id);
  switch (cmd.op) {
    case 'open': open(cmd.id, cmd.url); break;
    case 'send': ws.send(cmd.text); break;
    case 'sendBinary': ws.send(Buffer.from(cmd.text), { binary: true }); break;
    case 'ping': ws.ping(); break;
    case 'sendBig': ws.send(JSON.stringify('x'.repeat(Math.max(0, cmd.bytes - 2)))); break;
    case 'flood': {
      const head = JSON.stringify({ type: cmd.kind, pad: '' });
      const text = head.slice(0, -2) + 'x'.repeat(Math.max(0, cmd.bytes - head.length)) + '"}';
      // As fast as the phone can send them, at most 1 MiB of them in one
      // turn of the event loop: between turns this phone still reads what
      // comes back (all at once, a flood of 192 MB on a starved processor
      // kept it from reading for more than 30 s).
      const batch = Math.max(1, Math.floor(1048576 / text.length));
      let sent = 0;
      const more = () => {
        for (let n = 0; n < batch && sent < cmd.count; n++, sent++) ws.send(text);
        if (sent < cmd.count) setImmediate(more);
      };
      more();
      break;
    }
    case 'sendDeep': ws.send('['.repeat(cmd.depth) + ']'.repeat(cmd.depth)); break;
    case 'sendPart': ws.send(cmd.text, { fin: false }); break;
    case 'close': ws.close(); break;
    case 'exit': process.exit(0); break;
    default: out({ id: cmd.id, ev: 'error', message: 'unknown op ' + cmd.op });
  }
});
rl.on('close', () => process.exit(0));
