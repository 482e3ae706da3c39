// Saving into the downloads folder through the program, and the file chooser.
import { api } from './api.js';
import { toast } from './ui.js';

export async function saveFile(name, content, base64 = false) {
  try {
    const res = await api('/api/save', { method: 'POST', body: { name, content, base64 } });
    toast('Gespeichert: ' + res.name, {
      action: 'Ordner öffnen',
      onAction: () => api('/api/open', { method: 'POST', body: { path: 'downloads' } }).catch(() => {}),
    });
  } catch (err) {
    toast(err.message, { error: true });
  }
}

let receiver = null;

// Opens the chooser; the chosen files go to `onFiles` once.
export function pickFiles(onFiles) {
  receiver = onFiles;
  document.getElementById('file-input').click();
}

// Takes the chosen files; without a waiting receiver they go to `fallback`.
export function bindFileInput(fallback) {
  const input = document.getElementById('file-input');
  input.addEventListener('change', () => {
    const files = [...input.files];
    input.value = '';
    const take = receiver || fallback;
    receiver = null;
    if (files.length) take(files);
  });
}
