// The message list of the open chat: drawn whole when a chat opens, its far
// messages on approach, and single answers in batches while they stream in.
import { S } from './state.js';
import { esc, el } from './util.js';
import { finishRender } from './markdown.js';
import { updateSend } from './composer.js';
import { renderSidebar } from './sidebar.js';
import { isRunning } from './chat.js';
import { scrollToEnd } from './stick.js';
import { toolResults, avatar, waitingDots, drawUser, drawAssistant, patchMessage, permissionCard } from './message.js';

// Messages further up than this many from the end are drawn only when they
// come near the visible part of the list: long chats open at once.
const EAGER_MESSAGES = 12;
const LAZY_MARGIN = '1500px 0px';
let lazyObserver = null;

function threadEl() {
  return document.querySelector('.thread');
}

export function renderThread() {
  const list = threadEl();
  if (!list || !S.chat) return;
  const messages = S.chat.messages || [];
  const results = toolResults();
  const eager = Math.max(0, messages.length - EAGER_MESSAGES);
  const frag = document.createDocumentFragment();
  frag.appendChild(lazyEntries(messages.slice(0, eager)));
  messages.forEach((m, i) => {
    if (i < eager) return;
    if (m.role === 'user') frag.appendChild(drawUser(m));
    else if (m.role === 'assistant') frag.appendChild(drawAssistant(m, i, results));
  });
  const last = messages[messages.length - 1];
  if (S.runError && S.runError.chatId === S.chat.id && (!last || last.role === 'user')) {
    frag.appendChild(drawAssistant({ id: 'run-error', role: 'assistant', content: [], error: S.runError.message }, messages.length, results));
  } else if (isRunning() && (!last || last.role === 'user' || last.role === 'tool')) {
    frag.appendChild(waitingEntry());
  }
  for (const perm of S.perms.values()) frag.appendChild(permissionCard(perm));
  list.replaceChildren(frag);
  const observer = watchLazy(list);
  for (const node of list.querySelectorAll('.msg.lazy')) observer.observe(node);
  updateSend();
  renderSidebar();
  finishRender(list);
}

// Brings the drawn thread up to date with the chat, patching the drawn
// answers so that text that did not change is not laid out again (a long
// answer that just ended). Draws the whole thread when other messages are
// drawn than the chat has.
export function refreshThread() {
  const list = threadEl();
  if (!list || !S.chat) return;
  const messages = (S.chat.messages || []).filter((m) => m.role === 'user' || m.role === 'assistant');
  const nodes = [...list.children];
  const same = nodes.length === messages.length &&
    nodes.every((node, i) => node.matches('.msg[data-id]') && node.dataset.id === messages[i].id);
  if (!same) {
    renderThread();
    return;
  }
  const all = S.chat.messages;
  const results = toolResults();
  messages.forEach((m, i) => {
    const node = nodes[i];
    if (node.classList.contains('lazy')) return;
    const index = all.indexOf(m);
    if (m.role === 'user') node.replaceWith(drawUser(m));
    else patchMessage(node, drawAssistant(m, index, results, true));
  });
  updateSend();
  renderSidebar();
  finishRender(list);
}

// Stand-ins of about each message's height, drawn once they near the view.
function lazyEntries(messages) {
  let html = '';
  for (const m of messages) {
    if (m.role !== 'user' && m.role !== 'assistant') continue;
    let chars = (m.text || '').length, lines = (m.text || '').split('\n').length;
    for (const b of m.content || []) {
      const text = (b && (b.text || b.thinking)) || '';
      chars += text.length;
      lines += text.split('\n').length;
    }
    const height = Math.round(40 + lines * 22 + (chars / 90) * 22 + (m.files && m.files.length ? 120 : 0));
    html += `<div class="msg ${m.role} lazy" data-id="${esc(m.id)}" style="min-height:${height}px"></div>`;
  }
  const t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

function watchLazy(list) {
  if (lazyObserver) lazyObserver.disconnect();
  const scroller = list.closest('.thread-scroll');
  lazyObserver = new IntersectionObserver((entries) => {
    const messages = (S.chat && S.chat.messages) || [];
    for (const entry of entries) {
      if (!entry.isIntersecting || !entry.target.isConnected) continue;
      lazyObserver.unobserve(entry.target);
      const index = messages.findIndex((m) => m.id === entry.target.dataset.id);
      if (index < 0) continue;
      // The browser's scroll anchoring keeps the visible part in place
      // when a stand-in above it changes its height.
      const m = messages[index];
      const node = m.role === 'user' ? drawUser(m) : drawAssistant(m, index);
      entry.target.replaceWith(node);
      finishRender(node);
    }
  }, { root: scroller, rootMargin: LAZY_MARGIN });
  return lazyObserver;
}

function waitingEntry() {
  return el(`<div class="msg assistant waiting">${avatar()}<div class="msg-body">${waitingDots()}</div></div>`);
}

// Puts the waiting entry at the end (above permission cards) while a run
// continues after tool results.
export function ensureWaiting() {
  const list = threadEl();
  if (!list || list.querySelector('.waiting')) return;
  list.insertBefore(waitingEntry(), list.querySelector('.perm-card'));
}

// Open/closed state of the folds survives a redraw, matched by position.
function keepFolds(from, to) {
  const old = from.querySelectorAll('details.fold');
  to.querySelectorAll('details.fold').forEach((d, i) => { if (old[i]) d.open = old[i].open; });
}

const pending = new Set();
let timer = 0;

// Redraws the message within 60 ms, together with every other one asked for meanwhile.
export function queueRender(id) {
  pending.add(id);
  if (!timer) timer = setTimeout(flush, 60);
}

export function cancelRenders() {
  clearTimeout(timer);
  timer = 0;
  pending.clear();
}

function flush() {
  timer = 0;
  const list = threadEl();
  const ids = [...pending];
  pending.clear();
  if (!list || !S.chat) return;
  const messages = S.chat.messages || [];
  const results = toolResults();
  for (const id of ids) {
    const index = messages.findIndex((m) => m.id === id);
    const m = messages[index];
    if (!m || m.role !== 'assistant') continue;
    const old = list.querySelector(`.msg[data-id="${CSS.escape(id)}"]`);
    // A drawn message is patched: what did not change stays on the page.
    if (old && !old.classList.contains('lazy')) {
      patchMessage(old, drawAssistant(m, index, results, true));
      finishRender(old);
      continue;
    }
    const node = drawAssistant(m, index, results);
    if (old) {
      keepFolds(old, node);
      old.replaceWith(node);
    } else {
      list.querySelector('.waiting')?.remove();
      list.insertBefore(node, list.querySelector('.perm-card'));
    }
    finishRender(node);
  }
  scrollToEnd();
}
