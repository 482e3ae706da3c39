// The interface benchmarks' chat: questions and answers holding Markdown,
// code, formulas and a table in every answer.

export function assistantText(i) {
  return [
    `## Schritt ${i}`,
    `Die Summe ist $\\sum_{k=1}^{${i}} k = \\frac{n(n+1)}{2}$ und **wichtig** für *Teil ${i}*.`,
    '',
    '- erster Punkt mit `inline code`',
    '- zweiter Punkt mit [Link](https://example.org/' + i + ')',
    '',
    '```python',
    `def schritt_${i}(werte):`,
    '    total = sum(v * v for v in werte)',
    `    return total / ${i + 1}`,
    '```',
    '',
    '$$',
    `\\int_0^{${i}} x^2\\,dx = \\frac{${i}^3}{3}`,
    '$$',
    '',
    '| Spalte | Wert |',
    '|---|---|',
    `| a | ${i} |`,
  ].join('\n');
}

// `count` messages, alternating question and answer, ending `now` (ms).
export function benchMessages(count, now, idChar = 'c') {
  const messages = [];
  for (let i = 0; i < count / 2; i++) {
    const created = new Date(now - (count - 2 * i) * 60000).toISOString();
    messages.push({ id: (2 * i).toString(16).padStart(18, idChar), role: 'user', text: `Frage ${i}: wie geht es weiter?`, created });
    messages.push({ id: (2 * i + 1).toString(16).padStart(18, idChar), role: 'assistant', content: [{ type: 'text', text: assistantText(i) }], model: 'claude-sonnet-5-5', created });
  }
  return messages;
}
