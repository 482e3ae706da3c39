// A seeded data folder shared by the screenshots and the accessibility
// test: one rich chat (thinking, Markdown with formula, code and a table, a
// web search) and some plain ones.
import { chatRecord } from './harness.mjs';

const now = Date.now();
const at = (minutesAgo) => new Date(now - minutesAgo * 60000).toISOString();
export const id = (n) => n.toString(16).padStart(18, 'a');

const answer = [
  'Hier ist eine **kurze Übersicht** mit einer Formel, etwas Code und einer Tabelle.',
  '',
  '## Rechnung',
  '',
  'Die Summe der ersten $n$ Zahlen ist $\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}$, zum Beispiel:',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '```python',
  'def summe(n):',
  '    """Summe von 1 bis n."""',
  '    return n * (n + 1) // 2',
  '```',
  '',
  '| Monat | Umsatz | Änderung |',
  '|---|---:|---:|',
  '| Januar | 12.400 € | +4 % |',
  '| Februar | 13.100 € | +6 % |',
  '',
  '> Ein Zitat zum Schluss, mit einem [Link](https://example.org/bericht) und `inline code`.',
  '',
  '- erster Punkt',
  '- zweiter Punkt mit einem etwas längeren Text, der in die nächste Zeile umbricht, damit man den Zeilenabstand sieht',
].join('\n');

const search = [
  { type: 'server_tool_use', id: 'srv1', name: 'web_search', input: { query: 'Wetter Bozen morgen' } },
  { type: 'web_search_tool_result', tool_use_id: 'srv1', content: [
    { type: 'web_search_result', url: 'https://www.wetter.example/bozen', title: 'Wetter in Bozen – 14-Tage-Vorhersage' },
    { type: 'web_search_result', url: 'https://meteo.example/suedtirol', title: 'Südtirol: Aussichten' },
  ] },
  { type: 'text', text: 'Morgen wird es in Bozen **sonnig** bei bis zu 24 °C.', citations: [
    { url: 'https://www.wetter.example/bozen', title: 'Wetter in Bozen – 14-Tage-Vorhersage' },
  ] },
];

export const RICH_CHAT = id(1);

export function chats() {
  const rich = chatRecord({ id: id(1), title: 'Summenformel und Umsatztabelle', updated: at(5), starred: true, messages: [
    { id: id(101), role: 'user', text: 'Kannst du mir die Summenformel erklären und den Umsatz als Tabelle zeigen?', created: at(7) },
    { id: id(102), role: 'assistant', model: 'claude-sonnet-5-5', created: at(6), content: [
      { type: 'thinking', thinking: 'Der Nutzer möchte eine Formel und eine Tabelle. Ich beginne mit der Formel.', signature: 'sig' },
      { type: 'text', text: answer },
    ] },
    { id: id(103), role: 'user', text: 'Und wie wird das Wetter morgen in Bozen?', created: at(6) },
    { id: id(104), role: 'assistant', model: 'claude-sonnet-5-5', created: at(5), content: search },
  ] });
  const titles = ['Urlaubsplanung Gardasee', 'Bewerbungsschreiben überarbeiten', 'Rezept für Apfelstrudel',
    'SQL-Abfrage optimieren', 'Geburtstagsgedicht für Oma', 'Steuererklärung: Fragen zur Pendlerpauschale',
    'Python: CSV-Dateien zusammenführen', 'Vortrag über Photosynthese'];
  const others = titles.map((title, i) => chatRecord({ id: id(2 + i), title, updated: at(60 * 24 * (i * 3 + 1)), messages: [
    { id: id(200 + 2 * i), role: 'user', text: title + '?', created: at(60 * 24 * (i * 3 + 1)) },
    { id: id(201 + 2 * i), role: 'assistant', model: 'claude-sonnet-5-5', created: at(60 * 24 * (i * 3 + 1)), content: [{ type: 'text', text: 'Gern! Zum Thema ' + title + ' …' }] },
  ] }));
  return [rich, ...others];
}
