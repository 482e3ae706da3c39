// Entry of the interface.
const meta = document.querySelector('meta[name="orv-token"]');
const token = meta ? meta.content : '';
if (meta) meta.remove();

async function api(path, options = {}) {
  const res = await fetch(path, { ...options, headers: { 'X-Token': token, ...(options.headers || {}) } });
  return res.json();
}

document.getElementById('app').textContent = 'Orvandelle';
setInterval(() => api('/api/ping', { method: 'POST' }), 15000);
