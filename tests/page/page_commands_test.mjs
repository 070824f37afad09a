// What the page asks of the core, and when: the load sequence, the buttons,
// the focus and Accessibility refreshes, the copy button, and rejected commands.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeState, sharedPages } from './page_support.mjs';

const pages = sharedPages();

const openPage = (options) => pages.open(options);

// Records, before the page's script runs, when it registers its handlers and timers.
function recordRegistrations() {
  const sequence = () => window.__test.log.sequence;
  const addEventListener = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, ...rest) {
    if (type === 'click' || type === 'focus') {
      sequence().push(`${type}:${this === window ? 'window' : this.id || this.dataset.mode}`);
    }
    return addEventListener.call(this, type, ...rest);
  };
  const setInterval = window.setInterval;
  window.setInterval = function (handler, ms, ...rest) {
    sequence().push(`interval:${ms}`);
    return setInterval.call(this, handler, ms, ...rest);
  };
}

test('at load: click handlers, both listeners, the timer, the focus handler, then get_app_state', async () => {
  const ui = await openPage({ answers: { get_app_state: { hold: true } }, beforeLoad: (page) => page.addInitScript(recordRegistrations) });
  try {
    assert.deepEqual(await ui.sequence(), [
      'click:axBtn', 'click:rotateBtn', 'click:pasteSwitch', 'click:auto', 'click:cn', 'click:global',
      'click:mcpBtn', 'click:inboxBtn', 'click:quitBtn', 'click:copyUrlBtn',
      'listen:state-updated', 'listen:snap-received',
      'interval:1500',
      'focus:window',
      'invoke:get_app_state',
    ]);
    assert.deepEqual(await ui.calls(), [{ command: 'get_app_state', args: '{}' }]);
  } finally {
    await ui.close();
  }
});

test('before the first snapshot only the buttons that need no state send their commands', async () => {
  const ui = await openPage({ answers: { get_app_state: { hold: true } }, clipboard: true });
  try {
    for (const selector of ['#pasteSwitch', '#regionSeg [data-mode=cn]', '#regionSeg [data-mode=auto]', '#copyUrlBtn']) {
      await ui.click(selector);
    }
    assert.deepEqual(await ui.calls(), [{ command: 'get_app_state', args: '{}' }]);
    assert.equal(await ui.text('#copyUrlBtn'), '复制相机链接');

    for (const selector of ['#rotateBtn', '#mcpBtn', '#inboxBtn', '#quitBtn']) {
      await ui.click(selector);
    }
    assert.deepEqual((await ui.calls()).slice(1), [
      { command: 'rotate_pairing_key', args: '{}' },
      { command: 'install_mcp_integrations', args: '{}' },
      { command: 'open_inbox_folder', args: '{}' },
      { command: 'quit_app', args: '{}' },
    ]);
  } finally {
    await ui.close();
  }
});

describe('with a snapshot shown', () => {
  let ui;
  const shown = makeState({ autoPaste: true, regionMode: 'cn', platform: 'macos', axTrusted: false, mcpInstalled: true });
  before(async () => {
    // The paused clock keeps the Accessibility timer from adding calls.
    ui = await openPage({ clock: true, answers: { get_app_state: { value: shown } } });
  });
  after(() => ui.close());

  // Clicks `selector` and gives the one call that the click sent.
  async function callOf(selector) {
    const before = (await ui.calls()).length;
    await ui.click(selector);
    const sent = (await ui.calls()).slice(before);
    assert.equal(sent.length, 1, `${selector} sent ${JSON.stringify(sent)}`);
    return sent[0];
  }

  test('each control sends its command with its arguments', async () => {
    await ui.fire('state-updated', shown);
    const cases = [
      ['#pasteSwitch', 'set_preferences', '{"autoPaste":false,"regionMode":"cn"}'],
      ['#regionSeg [data-mode=auto]', 'set_preferences', '{"autoPaste":true,"regionMode":"auto"}'],
      ['#regionSeg [data-mode=global]', 'set_preferences', '{"autoPaste":true,"regionMode":"global"}'],
      // The active one too: the core decides what a repeated mode means.
      ['#regionSeg [data-mode=cn]', 'set_preferences', '{"autoPaste":true,"regionMode":"cn"}'],
      // Reads "MCP 已就绪 ✓" and still registers again.
      ['#mcpBtn', 'install_mcp_integrations', '{}'],
      ['#axBtn', 'open_accessibility_prompt', '{}'],
      ['#rotateBtn', 'rotate_pairing_key', '{}'],
      ['#inboxBtn', 'open_inbox_folder', '{}'],
      ['#quitBtn', 'quit_app', '{}'],
    ];
    for (const [selector, command, args] of cases) {
      assert.deepEqual(await callOf(selector), { command, args }, selector);
    }
  });

  test('the switch sends the opposite of what the last snapshot says', async () => {
    await ui.fire('state-updated', makeState({ autoPaste: false, regionMode: 'weird' }));
    assert.equal((await callOf('#pasteSwitch')).args, '{"autoPaste":true,"regionMode":"weird"}');
  });

  test('the replies of the state-changing commands are rendered', async () => {
    const cases = [
      ['#rotateBtn', 'rotate_pairing_key', { keyFingerprint: 'B2D-9F1', lastEvent: '已轮换全新 E2EE 配对密钥，请重新扫码' }],
      ['#mcpBtn', 'install_mcp_integrations', { mcpInstalled: true, lastEvent: 'MCP ok' }],
      ['#pasteSwitch', 'set_preferences', { autoPaste: false, lastEvent: 'paste off' }],
      ['#regionSeg [data-mode=global]', 'set_preferences', { regionMode: 'global', lastEvent: '正在切换中转节点...' }],
    ];
    for (const [selector, command, overrides] of cases) {
      await ui.fire('state-updated', shown);
      await ui.setAnswer(command, { value: makeState(overrides) });
      await ui.click(selector);
      assert.equal(await ui.text('#eventBar'), `> ${overrides.lastEvent}`, selector);
    }
    assert.equal(await ui.page.locator('#regionSeg .active').getAttribute('data-mode'), 'global');
  });

  test('a rejected command changes nothing and raises no unhandled rejection', async () => {
    await ui.fire('state-updated', shown);
    const view = await ui.bodyHtml();
    for (const command of ['set_preferences', 'rotate_pairing_key', 'install_mcp_integrations', 'get_app_state',
      'open_inbox_folder', 'open_accessibility_prompt', 'quit_app']) {
      await ui.setAnswer(command, { error: `${command} failed` });
    }
    for (const selector of ['#pasteSwitch', '#regionSeg [data-mode=global]', '#rotateBtn', '#mcpBtn', '#inboxBtn',
      '#axBtn', '#quitBtn']) {
      await ui.click(selector);
    }
    await ui.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await ui.settle();
    assert.equal(await ui.bodyHtml(), view);
    assert.deepEqual(await ui.unhandledRejections(), []);
  });

  test('a second click while a command is pending sends a second command, and each reply is rendered', async () => {
    await ui.fire('state-updated', shown);
    await ui.setAnswer('rotate_pairing_key', { hold: true });
    const before = (await ui.callsOf('rotate_pairing_key')).length;
    await ui.click('#rotateBtn');
    await ui.click('#rotateBtn');
    assert.equal((await ui.callsOf('rotate_pairing_key')).length, before + 2);
    assert.equal(await ui.release('rotate_pairing_key', { value: makeState({ lastEvent: 'one' }) }), true);
    assert.equal(await ui.text('#eventBar'), '> one');
    // A reply that comes after a newer event still wins until the next snapshot.
    await ui.fire('state-updated', makeState({ lastEvent: 'event' }));
    assert.equal(await ui.release('rotate_pairing_key', { value: makeState({ lastEvent: 'two' }) }), true);
    assert.equal(await ui.text('#eventBar'), '> two');
  });
});

test('gaining focus asks for a fresh snapshot and renders it', async () => {
  const ui = await openPage({ answers: { get_app_state: { value: makeState({ lastEvent: 'load' }) } } });
  try {
    await ui.setAnswer('get_app_state', { value: makeState({ lastEvent: 'focus' }) });
    await ui.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await ui.settle();
    assert.equal((await ui.callsOf('get_app_state')).length, 2);
    assert.equal(await ui.text('#eventBar'), '> focus');
  } finally {
    await ui.close();
  }
});

describe('Accessibility polling every 1500 ms', () => {
  // Count of get_app_state calls after `steps` more intervals of the fake clock.
  async function pollsAfter(ui, steps) {
    for (let i = 0; i < steps; i++) {
      await ui.page.clock.runFor(1500);
      await ui.settle();
    }
    return (await ui.callsOf('get_app_state')).length;
  }

  test('polls only while the last snapshot reports the permission missing on macOS', async () => {
    const cases = [
      [{ platform: 'macos', axTrusted: false, autoPaste: true }, 3],
      // No banner then, but still a reason to ask.
      [{ platform: 'macos', axTrusted: false, autoPaste: false }, 3],
      [{ platform: 'macos', axTrusted: true, autoPaste: true }, 0],
      [{ platform: 'linux', axTrusted: false, autoPaste: true }, 0],
    ];
    for (const [overrides, polls] of cases) {
      const ui = await openPage({ clock: true, answers: { get_app_state: { value: makeState(overrides) } } });
      try {
        assert.equal(await pollsAfter(ui, 0), 1);
        await ui.page.clock.runFor(1499);
        await ui.settle();
        assert.equal(await pollsAfter(ui, 0), 1, 'not before 1500 ms');
        await ui.page.clock.runFor(1);
        await ui.settle();
        assert.equal(await pollsAfter(ui, 2), 1 + polls, JSON.stringify(overrides));
      } finally {
        await ui.close();
      }
    }
  });

  test('does not poll before the first snapshot, and stops once the permission is granted', async () => {
    const missing = makeState({ axTrusted: false });
    const ui = await openPage({ clock: true, answers: { get_app_state: { hold: true } } });
    try {
      assert.equal(await pollsAfter(ui, 2), 1);
      await ui.release('get_app_state', { value: missing });
      await ui.setAnswer('get_app_state', { value: missing });
      assert.equal(await pollsAfter(ui, 2), 3);
      assert.equal(await ui.page.isVisible('#axBanner'), true);
      await ui.setAnswer('get_app_state', { value: makeState({ axTrusted: true }) });
      assert.equal(await pollsAfter(ui, 1), 4);
      assert.equal(await ui.page.isVisible('#axBanner'), false);
      assert.equal(await pollsAfter(ui, 3), 4);
    } finally {
      await ui.close();
    }
  });

  test('a rejected poll keeps the page as it is and polling goes on', async () => {
    const ui = await openPage({ clock: true, answers: { get_app_state: { value: makeState({ axTrusted: false }) } } });
    try {
      const view = await ui.bodyHtml();
      await ui.setAnswer('get_app_state', { error: 'State lock poisoned' });
      assert.equal(await pollsAfter(ui, 2), 3);
      assert.equal(await ui.bodyHtml(), view);
      assert.deepEqual(await ui.unhandledRejections(), []);
    } finally {
      await ui.close();
    }
  });
});

describe('copy button', () => {
  const copyLabel = (ui) => ui.text('#copyUrlBtn');

  test('copies the pairing URL and shows the confirmation for 1400 ms', async () => {
    const state = makeState();
    const ui = await openPage({ clock: true, clipboard: true, answers: { get_app_state: { value: state } } });
    try {
      await ui.click('#copyUrlBtn');
      assert.equal(await ui.waitFor(() => copyLabel(ui), '已复制 ✓'), '已复制 ✓');
      assert.equal(await ui.page.evaluate(() => navigator.clipboard.readText()), state.pairingUrl);
      await ui.page.clock.runFor(1399);
      assert.equal(await copyLabel(ui), '已复制 ✓');
      await ui.page.clock.runFor(1);
      assert.equal(await copyLabel(ui), '复制相机链接');
      assert.deepEqual(await ui.callsOf('get_app_state'), [{ command: 'get_app_state', args: '{}' }]);
    } finally {
      await ui.close();
    }
  });

  test('a second copy within 1400 ms keeps the confirmation until 1400 ms after it', async () => {
    const ui = await openPage({ clock: true, clipboard: true, answers: { get_app_state: { value: makeState() } } });
    try {
      await ui.click('#copyUrlBtn');
      assert.equal(await ui.waitFor(() => copyLabel(ui), '已复制 ✓'), '已复制 ✓');
      await ui.page.clock.runFor(1000);
      // Count completed writes, so the test knows when the second one has landed.
      await ui.page.evaluate(() => {
        const write = navigator.clipboard.writeText.bind(navigator.clipboard);
        window.writes = 0;
        navigator.clipboard.writeText = (text) => write(text).then(() => { window.writes += 1; });
      });
      await ui.click('#copyUrlBtn');
      await ui.waitFor(() => ui.page.evaluate(() => window.writes), 1);
      await ui.settle();
      await ui.page.clock.runFor(1000);
      assert.equal(await copyLabel(ui), '已复制 ✓', 'the first copy\'s timer must not reset the label');
      await ui.page.clock.runFor(399);
      assert.equal(await copyLabel(ui), '已复制 ✓');
      await ui.page.clock.runFor(1);
      assert.equal(await copyLabel(ui), '复制相机链接');
    } finally {
      await ui.close();
    }
  });

  test('a failed clipboard write changes nothing', async () => {
    const ui = await openPage({
      clock: true,
      answers: { get_app_state: { value: makeState() } },
      beforeLoad: (page) => page.addInitScript(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      }),
    });
    try {
      const view = await ui.bodyHtml();
      await ui.click('#copyUrlBtn');
      await ui.page.clock.runFor(100);
      await ui.settle();
      assert.equal(await ui.bodyHtml(), view);
      assert.deepEqual(await ui.unhandledRejections(), []);
    } finally {
      await ui.close();
    }
  });
});
