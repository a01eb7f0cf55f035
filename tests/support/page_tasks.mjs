// The tasks of a page's main thread while something happens, from a trace of
// the DevTools protocol: what a benchmark times and what a test bounds.
//
//   const cdp = await context.newCDPSession(page);
//   const tasks = await mainThreadTasks(cdp, 'http://127.0.0.1:8089/m', async () => { … });
//   // each task: { ms, cpu, receipt }: ms of the whole task, the thread's own
//   // time in it (what a busy machine does not stretch), and of the task the
//   // receipt of a message, and whether the page's own script ran in it
//
// The page's thread is the one that runs the page's own script (a function
// of a script whose address begins with `pageUrl`); every task of that
// thread counts, those of frames that share the page's process included.
// The receipt of a message is what the page cannot take in steps: the
// socket's tasks (the browser takes the message's frames and makes its
// text) up to the start of the page's socket handler (`sock.onmessage`),
// the socket's later task that frees the message's chunks, and the time of
// JSON.parse that the page marks as a user-timing measure "json-parse"
// (see `markJsonParse`). With `handlerIsReceipt` the whole task that calls
// the handler is the receipt: where the page runs on a test's fake clock,
// the parse cannot be timed in the page.
const CATEGORIES = ['toplevel', 'mojom', 'devtools.timeline', 'blink.user_timing'];

export async function mainThreadTasks(cdp, pageUrl, act, { handlerIsReceipt = false } = {}) {
  const events = [];
  const onData = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', onData);
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES }, transferMode: 'ReportEvents' });
  try { await act(); } finally {
    await cdp.send('Tracing.end');
    await complete;
    cdp.off('Tracing.dataCollected', onData);
  }
  const calls = events.filter((e) => e.name === 'FunctionCall' && e.args?.data?.url?.startsWith(pageUrl));
  if (!calls.length) return [];
  const { pid, tid } = calls[0];
  const mine = events.filter((e) => e.pid === pid && e.tid === tid);
  const handlers = mine.filter((e) => e.name === 'FunctionCall' && e.args.data.functionName === 'sock.onmessage');
  const open = new Map();
  const parses = [];
  for (const e of events.filter((x) => x.name === 'json-parse')) {
    if (e.ph === 'b') open.set(e.id2?.local ?? e.id, e.ts);
    else if (e.ph === 'e' && open.has(e.id2?.local ?? e.id)) parses.push([open.get(e.id2?.local ?? e.id), e.ts]);
  }
  const runs = mine.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask');
  const tasks = runs.filter((t) => !runs.some((o) => o !== t && o.ts <= t.ts && t.ts + t.dur <= o.ts + o.dur));
  const received = mine.filter((e) => e.name === 'Receive mojo message');
  const sourceOf = (t) => received.find((e) => e.ts >= t.ts && e.ts < t.ts + t.dur)?.args?.chrome_mojo_event_info?.mojo_interface_tag;
  const pageCalls = calls.filter((e) => e.pid === pid && e.tid === tid);
  return tasks.map((t) => {
    const end = t.ts + t.dur;
    const ms = t.dur / 1000;
    const cpu = (t.tdur ?? t.dur) / 1000;
    // Whether the page's own script ran in the task (a task of the
    // browser's alone, painting or passing messages, has none).
    const script = pageCalls.some((e) => e.ts >= t.ts && e.ts < end);
    // What the task did, for a message that names it.
    const what = () => `${t.args?.src_file ?? '?'}:${t.args?.src_func ?? '?'}: ` +
      mine.filter((e) => e !== t && e.ts >= t.ts && e.ts < end && e.dur >= t.dur / 10)
        .map((e) => `${e.name}${e.args?.data?.functionName ? ` ${e.args.data.functionName}` : ''} ${Math.round(e.dur / 1000)} ms`)
        .slice(0, 6).join(', ');
    const handler = handlers.find((h) => h.ts >= t.ts && h.ts < end);
    if (/websocket/.test(t.args?.src_file ?? '') || (!handler && sourceOf(t) === 'network.mojom.WebSocketClient')) {
      return { ms, cpu, receipt: ms, what, script };
    }
    if (handler && handlerIsReceipt) return { ms, cpu, receipt: ms, what, script };
    const receipt = handler ? handler.ts - t.ts : 0;
    const parse = parses.filter(([p0]) => p0 >= t.ts && p0 < end).reduce((sum, [p0, p1]) => sum + (p1 - p0), 0);
    return { ms, cpu, receipt: (receipt + parse) / 1000, what, script };
  });
}

// An init script: every JSON.parse of 1 ms and more is a user-timing
// measure "json-parse" in the trace (on the page's own clock, which a test's
// fake clock may hold still: then use `mockSocket`).
export function markJsonParse() {
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const t0 = performance.now();
    try { return parse.call(JSON, text, reviver); } finally {
      if (performance.now() - t0 >= 1) performance.measure('json-parse', { start: t0, end: performance.now() });
    }
  };
}

// The longest task apart from a message's receipt: { ms, what } (what it
// did, as text), or { ms: 0 } for none. By the thread's own time in each
// task when `by` is 'cpu' (a task with no receipt in it; a task with one
// does not count).
export function longestButReceipt(tasks, by = 'ms') {
  let top = { ms: 0, what: () => '' };
  for (const t of tasks) {
    const ms = by === 'cpu' ? (t.receipt > 0 ? 0 : t.cpu) : t.ms - t.receipt;
    if (ms > top.ms) top = { ms, what: t.what };
  }
  return { ms: top.ms, what: top.what() };
}
