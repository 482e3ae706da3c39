// The artifact panel's state (`S.art`) and the versions of the open chat's
// artifacts. Changes are announced to the subscribers (the panel draws
// itself on each); nothing here touches the page.
import { S } from './state.js';
import { parseArtifacts } from './artparse.js';

const listeners = new Set();

export function onArtifactChange(fn) {
  listeners.add(fn);
}

function changed() {
  for (const fn of listeners) fn();
}

// Parsed text blocks by "message:block": each is parsed again only when its
// text changed, and a block being written keeps a single entry.
const parsed = new Map();
const PARSED_LIMIT = 5000;

export function parseCached(text, key) {
  if (!key) return parseArtifacts(text);
  const known = parsed.get(key);
  if (known && known.text === text) return known.result;
  const result = parseArtifacts(text);
  if (parsed.size >= PARSED_LIMIT) parsed.clear();
  parsed.set(key, { text, result });
  return result;
}

// The versions collected during one drawing pass; the chat does not change
// while a pass runs, so the next task collects anew. Only the messages after
// the last user message change while an answer is written, so the versions
// before it are kept as long as the chat's message list is the same.
let collected = null;
let settled = null;

function addVersions(versions, messages, from, to) {
  for (let i = from; i < to; i++) {
    const m = messages[i];
    if (m.role !== 'assistant') continue;
    (m.content || []).forEach((block, index) => {
      // Most texts hold no artifact at all: they are not parsed.
      if (!block || block.type !== 'text' || !block.text || !block.text.includes('<artifact')) return;
      parseCached(block.text, `${m.id}:${index}`).arts.forEach((art, position) => {
        if (!versions.has(art.id)) versions.set(art.id, []);
        versions.get(art.id).push({ ...art, msg: m.id, key: `${m.id}:${index}:${position}` });
      });
    });
  }
}

// For the open chat: artifact identifier → its versions in chat order. A
// version is the parsed artifact with `msg` (the message's identifier) and
// `key` (message, text block index and position, joined by ":").
export function collectArtifacts() {
  if (collected && collected.chat === S.chat) return collected.versions;
  const messages = (S.chat && S.chat.messages) || [];
  let lastUser = messages.length - 1;
  while (lastUser >= 0 && messages[lastUser].role !== 'user') lastUser--;
  if (!settled || settled.messages !== messages || settled.upTo !== lastUser) {
    settled = { messages, upTo: lastUser, versions: new Map() };
    addVersions(settled.versions, messages, 0, lastUser);
  }
  const versions = new Map([...settled.versions].map(([id, list]) => [id, list.slice()]));
  addVersions(versions, messages, lastUser + 1, messages.length);
  collected = { chat: S.chat, versions };
  queueMicrotask(() => { collected = null; });
  return versions;
}

// Opens a version of an artifact; an index out of range means the newest.
export function openArtifact(id, ver) {
  const list = collectArtifacts().get(id);
  if (!list) return;
  if (!(ver >= 0 && ver < list.length)) ver = list.length - 1;
  S.art = { id, ver, live: false };
  changed();
}

// Shows an artifact that is still being written, unless the user closed the
// panel while it showed this identifier.
export function showLiveArtifact(art) {
  if (S.art && S.art.manualClosed === art.id) return;
  S.art = { id: art.id, live: true, data: art, ver: -1 };
  changed();
}

export function closeArtifact() {
  const shown = S.art && (S.art.manualClosed || S.art.id);
  S.art = shown ? { manualClosed: shown } : null;
  changed();
}

// Redraws the panel as it is (tab or version chosen).
export function artifactChanged() {
  changed();
}

const SETTLE_DELAY = 80;

// An answer has finished: a live artifact gives way to its newest version.
export function settleLiveArtifact() {
  if (!S.art || !S.art.live) return;
  setTimeout(() => {
    if (S.art && S.art.live) openArtifact(S.art.id, -1);
  }, SETTLE_DELAY);
}
