// The shared pieces of the page: the toast, the modal dialog and pop-up menus.
import { esc } from './util.js';
import { icon } from './icons.js';

let toastTimer = 0;

// One toast at a time; a new one replaces the old and restarts the timer.
export function toast(text, { error = false, action, onAction } = {}) {
  const box = document.getElementById('toast');
  clearTimeout(toastTimer);
  box.className = error ? 'error' : '';
  box.innerHTML = `<span class="toast-text">${esc(text)}</span>` +
    (action ? `<button class="toast-action">${esc(action)}</button>` : '');
  if (action) {
    box.querySelector('.toast-action').onclick = () => {
      box.hidden = true;
      if (onAction) onAction();
    };
  }
  box.hidden = false;
  toastTimer = setTimeout(() => { box.hidden = true; }, error ? 7000 : 3500);
}

export function modalOpen() {
  return !document.getElementById('modal-back').hidden;
}

// Fills the one dialog, shows it and runs `setup` with the dialog element.
export function modal(content, setup, wide = false) {
  closeMenu();
  const back = document.getElementById('modal-back');
  const box = document.getElementById('modal');
  box.className = wide ? 'wide' : '';
  box.innerHTML = content;
  for (const b of box.querySelectorAll('[data-close]')) b.addEventListener('click', closeModal);
  back.hidden = false;
  if (setup) setup(box);
}

export function closeModal() {
  const back = document.getElementById('modal-back');
  back.hidden = true;
  document.getElementById('modal').innerHTML = '';
}

let openMenu = null;

export function closeMenu() {
  if (!openMenu) return;
  openMenu.el.remove();
  document.removeEventListener('mousedown', openMenu.outside, true);
  openMenu = null;
}

export function menuOpen() {
  return openMenu !== null;
}

// Items: "-" for a separator, { label, desc, icon, value, onToggle } for a
// switch row that stays open, or { label, desc, icon, danger, checked,
// action } for a button that closes the menu and runs its action.
export function menu(items, x, y, anchor) {
  closeMenu();
  const box = document.createElement('div');
  box.className = 'menu';
  box.setAttribute('role', 'menu');
  for (const item of items) {
    if (item === '-') {
      box.appendChild(Object.assign(document.createElement('div'), { className: 'menu-sep' }));
      continue;
    }
    const row = document.createElement('button');
    row.type = 'button';
    const isSwitch = typeof item.onToggle === 'function';
    row.className = 'menu-item' + (item.danger ? ' danger' : '') + (item.checked ? ' checked' : '');
    row.innerHTML = (item.icon ? icon(item.icon) : '<span class="ico-gap"></span>') +
      `<span class="menu-text"><span class="menu-label">${esc(item.label)}</span>` +
      (item.desc ? `<span class="menu-desc">${esc(item.desc)}</span>` : '') + '</span>' +
      (isSwitch ? `<span class="switch${item.value ? ' on' : ''}"></span>` : '') +
      (item.checked ? `<span class="menu-mark">${icon('check')}</span>` : '');
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      if (isSwitch) {
        item.value = !item.value;
        row.querySelector('.switch').classList.toggle('on', item.value);
        item.onToggle(item.value);
      } else {
        closeMenu();
        if (item.action) item.action();
      }
    });
    box.appendChild(row);
  }
  document.body.appendChild(box);
  const w = box.offsetWidth, h = box.offsetHeight;
  const W = window.innerWidth, H = window.innerHeight;
  if (anchor) {
    const r = anchor.getBoundingClientRect();
    x = Math.min(r.left, W - w - 8);
    y = r.top - 6 - h;
    if (y < 8) y = r.bottom + 6;
  }
  x = Math.max(8, Math.min(x, W - w - 8));
  y = Math.max(8, Math.min(y, H - h - 8));
  box.style.left = x + 'px';
  box.style.top = y + 'px';
  const outside = (e) => { if (!box.contains(e.target)) closeMenu(); };
  openMenu = { el: box, outside };
  // Armed after the opening click has finished, so that click does not close it.
  setTimeout(() => { if (openMenu && openMenu.el === box) document.addEventListener('mousedown', outside, true); }, 0);
  return box;
}
