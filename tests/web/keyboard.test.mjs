// Dialogs, menus and focus with the keyboard alone, against the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { session, seedChats, chatRecord, TEST_KEY } from './harness.mjs';

const CHAT = 'ab'.repeat(9);
let s;

before(async () => {
  s = await session({
    seed: (dir) => seedChats(dir, [chatRecord({ id: CHAT, title: 'Tastatur', updated: new Date().toISOString(), messages: [
      { id: 'cd'.repeat(9), role: 'user', text: 'Frage', created: new Date().toISOString() },
      { id: 'ef'.repeat(9), role: 'assistant', model: 'claude-sonnet-5-5', content: [{ type: 'text', text: 'Antwort' }], created: new Date().toISOString() },
    ] })]),
    routes: ['GET /api/chats', 'GET /api/projects', 'POST /api/settings'],
  });
});
after(async () => { if (s) await s.close(); });

async function open(hash = '') {
  const view = await s.open({ hash });
  await view.page.locator('#side-list .side-chat').first().waitFor();
  return view;
}

const projectCount = async () => (await s.program.call('GET', '/api/projects')).data.length;
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.getAttribute('data-testname') || a.textContent.trim() || a.className) : '';
});

test('a dialog\'s Enter does only its own action, however often "Neues Projekt" was opened', async () => {
  const { page, context } = await open('#/projekte');
  await page.locator('.new-project').waitFor();
  const before = await projectCount();
  for (let i = 0; i < 3; i++) {
    await page.click('.new-project');
    await page.fill('#modal [name="name"]', 'Nicht anlegen ' + i);
    await page.click('#modal [data-close]');
  }
  // Enter in another dialog renames the chat and creates no project.
  await page.locator(`.side-chat[data-id="${CHAT}"]`).click({ button: 'right' });
  await page.locator('.menu .menu-item', { hasText: 'Umbenennen' }).click();
  await page.fill('#modal input', 'Umbenannt');
  await page.press('#modal input', 'Enter');
  await page.locator(`.side-chat[data-id="${CHAT}"]`, { hasText: 'Umbenannt' }).waitFor();
  assert.equal(await projectCount(), before);

  // Enter in the dialog itself creates exactly one project.
  await page.click('#nav-projects');
  await page.click('.new-project');
  await page.fill('#modal [name="name"]', 'Genau eins');
  await page.press('#modal [name="name"]', 'Enter');
  await page.waitForURL(/#\/projekt\/[a-f0-9]+$/);
  assert.equal(await projectCount(), before + 1);
  await context.close();
});

test('Enter in the one-line fields of every dialog does that dialog\'s action', async () => {
  const { page, context } = await open('#/projekte');
  const cases = [
    // [what, open the dialog, field, expected outcome]
    ['rename', async () => {
      await page.locator(`.side-chat[data-id="${CHAT}"]`).click({ button: 'right' });
      await page.locator('.menu .menu-item', { hasText: 'Umbenennen' }).click();
    }, '#modal input', async () => page.locator(`.side-chat[data-id="${CHAT}"]`, { hasText: 'Per Enter' }).waitFor()],
    ['new project', async () => {
      await page.click('#nav-projects');
      await page.click('.new-project');
    }, '#modal [name="name"]', async () => page.waitForURL(/#\/projekt\//)],
    ['edit project', async () => page.click('.p-edit'), '#modal [name="name"]',
      async () => page.locator('.page-title', { hasText: 'Per Enter' }).waitFor()],
    ['instructions, with Ctrl+Enter', async () => page.click('.p-instr'), '#modal textarea',
      async () => page.locator('.instructions', { hasText: 'Per Enter' }).waitFor()],
    ['key in the settings', async () => {
      await page.click('#nav-settings');
      await page.click('#modal [data-s="key"]');
    }, '#modal .k-input', async () => page.locator('#toast', { hasText: 'Schlüssel gespeichert' }).waitFor()],
  ];
  for (const [what, openDialog, field, outcome] of cases) {
    await openDialog();
    await page.fill(field, what === 'key in the settings' ? TEST_KEY : 'Per Enter');
    await page.press(field, field.endsWith('textarea') ? 'Control+Enter' : 'Enter');
    await outcome();
    if (what !== 'key in the settings') assert.ok(await page.locator('#modal-back').isHidden(), what + ': the dialog closed');
    await page.keyboard.press('Escape');
  }
  await context.close();
});

test('keyboard rules of menus and dialogs', async (t) => {
  const { page, context } = await open('#/chat/' + CHAT);
  await page.locator('.crumb-title').waitFor();
  const more = page.locator('#top-actions button[title="Mehr"]');
  const rules = [
    ['a menu opens with the focus on its first entry', async () => {
      await more.focus();
      await page.keyboard.press('Enter');
      assert.equal(await focused(page), 'Zu Favoriten');
    }],
    ['arrow keys move and wrap', async () => {
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 'Umbenennen');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(page), 'Löschen');
    }],
    ['Escape closes the menu and returns the focus to its button', async () => {
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.menu').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.title), 'Mehr');
    }],
    ['a delete confirmation focuses the harmless button', async () => {
      await page.keyboard.press('Enter');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await page.locator('#modal .dlg-title', { hasText: 'Chat löschen?' }).waitFor();
      assert.equal(await focused(page), 'Abbrechen');
    }],
    ['Tab keeps the focus inside the dialog', async () => {
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Tab');
        assert.ok(await page.evaluate(() => document.getElementById('modal').contains(document.activeElement)), 'Tab ' + (i + 1));
      }
      await page.keyboard.press('Shift+Tab');
      assert.ok(await page.evaluate(() => document.getElementById('modal').contains(document.activeElement)));
    }],
    ['Escape closes the dialog and returns the focus to where it was', async () => {
      await page.keyboard.press('Escape');
      assert.ok(await page.locator('#modal-back').isHidden());
      assert.equal(await page.evaluate(() => document.activeElement.title), 'Mehr');
      assert.equal((await s.program.call('GET', '/api/chats/' + CHAT)).status, 200, 'nothing was deleted');
    }],
    ['a focused button is visibly marked', async () => {
      await page.keyboard.press('Tab');
      await page.keyboard.press('Shift+Tab');
      const outline = await page.evaluate(() => {
        const st = getComputedStyle(document.activeElement);
        return { style: st.outlineStyle, width: parseFloat(st.outlineWidth) };
      });
      assert.notEqual(outline.style, 'none');
      assert.ok(outline.width >= 2, JSON.stringify(outline));
    }],
    ['the action buttons of a message show when they have the focus', async () => {
      await page.mouse.move(0, 0);
      for (const kind of ['user', 'assistant']) {
        const copy = page.locator(`.msg.${kind} [data-act="copy"]`);
        await copy.focus();
        // Past its fade-in, however slowly the machine draws.
        await copy.evaluate((b) => Promise.all(b.closest('.msg-actions').getAnimations().map((a) => a.finished)));
        assert.equal(await copy.evaluate((b) => getComputedStyle(b.closest('.msg-actions')).opacity), '1', kind);
      }
    }],
  ];
  for (const [rule, check] of rules) await t.test(rule, check);
  await context.close();
});
