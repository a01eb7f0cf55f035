// A node:test reporter for tests/support/page-suite.mjs: one JSON line per
// event that says which test runs and how each one ended, written as the
// events come, so that the runner can tell after the run what ran, and at a
// time-out which test was still running.
export default async function* record(source) {
  for await (const event of source) {
    const { type, data } = event;
    if (!['test:dequeue', 'test:complete', 'test:pass', 'test:fail'].includes(type)) continue;
    yield `${JSON.stringify({
      event: type.slice(5),
      at: Date.now(),
      name: data.name,
      nesting: data.nesting,
      suite: data.details?.type === 'suite',
      skip: data.skip === undefined ? null : data.skip,
      todo: data.todo === undefined ? null : data.todo,
      passed: type === 'test:complete' ? Boolean(data.details?.passed) : null,
      error: type === 'test:fail' ? String(data.details?.error?.message ?? data.details?.error ?? '').slice(0, 500) : null,
    })}\n`;
  }
}
