// The MCP section of the settings against the real program and a real tool
// server (the pinned server-everything, started with node): saving a new
// server asks for approval of its exact command line; approval starts it,
// refusal leaves the configuration in force as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { session } from './harness.mjs';

const EVERYTHING = resolve('../../node_modules/@modelcontextprotocol/server-everything/dist/index.js');

let s;

before(async () => { s = await session(); });
after(async () => { if (s) await s.close(); });

async function openMcpSettings(page) {
  await page.locator('#nav-settings').click();
  await page.locator('.settings-tab[data-s="mcp"]').click();
  await page.locator('.mcp-editor').waitFor();
}

function config(servers) {
  return JSON.stringify({ mcpServers: servers }, null, 2);
}

test('a new server starts only after its command was approved', async () => {
  const { page, context, errors } = await s.open();
  await openMcpSettings(page);
  assert.equal(await page.locator('.mcp-status').textContent(), 'Noch keine Server eingerichtet.');

  await page.locator('.mcp-editor').fill(config({ everything: { command: 'node', args: [EVERYTHING, 'stdio'] } }));
  await page.locator('.mcp-save').click();

  const dialog = page.locator('#modal .mcp-confirm');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'Programme starten?');
  assert.deepEqual(await dialog.locator('.mcp-commands li').evaluateAll((items) =>
    items.map((li) => [li.querySelector('b').textContent, li.querySelector('code').textContent])),
  [['everything', `node ${EVERYTHING} stdio`]]);
  // The safe choice has the focus; nothing is configured yet.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Abbrechen');
  assert.equal((await s.program.call('GET', '/api/mcp')).data.servers.length, 0);

  await dialog.locator('button', { hasText: 'Starten' }).click();
  await page.locator('#toast', { hasText: 'Gespeichert – Server starten neu' }).waitFor();
  assert.equal(await page.locator('#modal-back').isHidden(), true);

  // The settings reopened show the server turning to running, with its tools.
  await openMcpSettings(page);
  const box = page.locator('.mcp-server[data-server="everything"]');
  await box.locator('.mcp-badge', { hasText: 'läuft' }).waitFor({ timeout: 30000 });
  assert.equal(await box.locator('.mcp-command').textContent(), `node ${EVERYTHING} stdio`);
  assert.ok((await box.locator('.mcp-tool').allTextContents()).includes('echo'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('refusing the approval keeps the configuration in force', async () => {
  const before = (await s.program.call('GET', '/api/mcp')).data;
  const { page, context, errors } = await s.open();
  await openMcpSettings(page);
  const parsed = JSON.parse(await page.locator('.mcp-editor').inputValue());
  parsed.mcpServers.zweiter = { command: 'node', args: [EVERYTHING, 'stdio'], env: { GEHEIM: 'wert' } };
  await page.locator('.mcp-editor').fill(JSON.stringify(parsed, null, 2));
  await page.locator('.mcp-save').click();

  const dialog = page.locator('#modal .mcp-confirm');
  await dialog.waitFor();
  // The environment is named, its value never shown.
  assert.equal(await dialog.locator('code').textContent(), `GEHEIM=… node ${EVERYTHING} stdio`);
  await dialog.locator('button', { hasText: 'Abbrechen' }).click();
  await page.locator('#toast', { hasText: 'Nicht gespeichert' }).waitFor();

  const after = (await s.program.call('GET', '/api/mcp')).data;
  assert.equal(after.config, before.config);
  assert.deepEqual(after.servers.map((x) => x.name), before.servers.map((x) => x.name));
  assert.deepEqual(errors, []);
  await context.close();
});

test('withdrawing a permanent permission', async () => {
  await s.program.call('POST', '/api/mcp/allow', { key: 'everything/echo', allow: true });
  const { page, context } = await s.open();
  await openMcpSettings(page);
  const row = page.locator('.mcp-allow-row', { hasText: 'everything/echo' });
  await row.waitFor();
  await row.locator('button', { hasText: 'Entziehen' }).click();
  await row.waitFor({ state: 'detached' });
  assert.deepEqual((await s.program.call('GET', '/api/mcp')).data.allowed, {});
  await context.close();
});
