// What the interface's main thread did while an action ran, read from a
// browser trace: each task's wall time and the processor time it used. On a
// busy machine wall times stretch while the thread waits for a core;
// processor times do not, so benchmarks report both.
import { readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline'];

// Runs `action` while tracing; its result and the page's main-thread tasks,
// each { wall, cpu } in milliseconds.
export async function traceTasks(page, action) {
  const browser = page.context().browser();
  const path = join(tmpdir(), `orv-trace-${process.pid}-${Date.now()}.json`);
  await browser.startTracing(page, { path, categories: CATEGORIES });
  let result;
  try {
    result = await action();
  } finally {
    await browser.stopTracing();
  }
  const events = JSON.parse(readFileSync(path, 'utf8')).traceEvents;
  rmSync(path, { force: true });
  return { result, tasks: mainThreadTasks(events) };
}

function mainThreadTasks(events) {
  // The process of the page's top frame: the traced frame without a parent.
  const started = events.find((e) => e.name === 'TracingStartedInBrowser');
  const top = started && started.args.data.frames.find((f) => !f.parent);
  if (!top) throw new Error('the trace names no top frame');
  const thread = events.find((e) => e.name === 'thread_name' && e.pid === top.processId &&
    e.args.name === 'CrRendererMain');
  if (!thread) throw new Error('the trace has no main thread for the page');
  return events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === thread.pid && e.tid === thread.tid)
    .map((e) => ({ wall: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 }));
}

// The longest tasks by each measure, longest first.
export function longest(tasks, count = 5) {
  const by = (key) => tasks.map((t) => t[key]).sort((a, b) => b - a).slice(0, count);
  return { wall: by('wall'), cpu: by('cpu') };
}
