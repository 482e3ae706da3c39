// Whether the message list follows new content (S.stick), and keeping it at
// its end while it does: after redraws and after late layout (diagrams,
// formulas, images that grow the list after it was scrolled).
import { S } from './state.js';

const NEAR_END = 80;
let lastTop = 0;
let resizeWatch = null;

function scroller() {
  return document.querySelector('.thread-scroll');
}

// Scrolls to the end when the list follows, or always; the list then follows.
export function scrollToEnd(always = false) {
  const el = scroller();
  if (el && (always || S.stick)) {
    el.scrollTop = el.scrollHeight;
    lastTop = el.scrollTop;
    S.stick = true;
  }
}

// Watches a freshly drawn list. It follows from the start; only a scroll
// that moves it up, which content growing below never does, ends that,
// and reaching the end again resumes it.
export function watchList(el, content) {
  S.stick = true;
  lastTop = el.scrollTop;
  el.addEventListener('scroll', () => {
    const gap = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (gap < NEAR_END) S.stick = true;
    else if (el.scrollTop < lastTop) S.stick = false;
    lastTop = el.scrollTop;
  });
  if (resizeWatch) resizeWatch.disconnect();
  resizeWatch = new ResizeObserver(() => {
    if (el.isConnected) scrollToEnd();
  });
  resizeWatch.observe(content);
  resizeWatch.observe(el);
}
