// The page outside the app (no shell, or a shell without invoke), its promise
// to load nothing from anywhere, and a screenshot of a realistic snapshot.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fixture, makeState, sharedPages, sourceDir } from './page_support.mjs';

const pages = sharedPages();

const preview = {
  rttTxt: 'CN · 88ms',
  fpVal: 'A9F-3C2',
  regionVal: '\u{1F1E8}\u{1F1F3} 国内直连 (9443)',
  eventBar: '> 等待手机扫码拍图 · 自动贴入当前焦点窗口',
  mcpBtn: 'MCP 已就绪 ✓',
};

async function expectPreview(ui) {
  for (const [id, text] of Object.entries(preview)) {
    assert.equal(await ui.text(`#${id}`), text, id);
  }
  assert.equal(await ui.classes('#connDot'), 'status-dot online');
  assert.equal(await ui.classes('#pasteSwitch'), 'switch on');
  assert.equal(await ui.page.locator('#regionSeg .active').getAttribute('data-mode'), 'auto');
  assert.equal(await ui.page.isVisible('#axBanner'), false);
  assert.equal(await ui.page.locator('#snapList > .snap-empty').count(), 1);
  const squares = await ui.page.$$eval('#qrBox svg rect', (rects) =>
    rects.map((r) => ['x', 'y', 'width', 'height', 'fill'].map((a) => r.getAttribute(a) ?? '0').join(' ')));
  assert.deepEqual(squares, [
    '0 0 100 100 #fff',
    '14 14 26 26 #09090b',
    '60 14 26 26 #09090b',
    '14 60 26 26 #09090b',
    '46 46 18 18 #09090b',
  ]);
  assert.equal(await ui.page.locator('#qrBox svg').getAttribute('viewBox'), '0 0 100 100');
}

for (const shell of ['none', 'no-invoke']) {
  test(`without the shell's invoke (${shell}) every command answers the preview and nothing polls`, async () => {
    const ui = await pages.open({ shell, clock: true, clipboard: true });
    try {
      await expectPreview(ui);
      // The stand-in's listen is there in the no-invoke case: the page must not use it.
      assert.deepEqual(await ui.sequence(), []);

      await ui.page.evaluate(() => { document.getElementById('fpVal').textContent = 'untouched'; });
      await ui.page.clock.runFor(6000);
      await ui.settle();
      assert.equal(await ui.text('#fpVal'), 'untouched', 'no timer may re-render the preview');

      for (const selector of ['#pasteSwitch', '#regionSeg [data-mode=global]', '#rotateBtn', '#mcpBtn']) {
        await ui.page.evaluate(() => { document.getElementById('eventBar').textContent = 'changed'; });
        await ui.click(selector);
        await expectPreview(ui);
      }
      for (const selector of ['#inboxBtn', '#quitBtn']) await ui.click(selector);

      await ui.click('#copyUrlBtn');
      assert.equal(await ui.waitFor(() => ui.text('#copyUrlBtn'), '已复制 ✓'), '已复制 ✓');
      assert.equal(await ui.page.evaluate(() => navigator.clipboard.readText()),
        'https://cn.relay.pixlatch.app:9443/r/demo#k=preview');
      assert.deepEqual(await ui.unhandledRejections(), []);
    } finally {
      await ui.close();
    }
  });
}

test('the page requests nothing but itself', async () => {
  const before = pages.server.requests.length;
  const snaps = [
    { name: 'photo-<img src="/probe.png">.jpg', path: '/p', sizeKb: 3, width: 0, height: 0, timestampMs: 0 },
  ];
  const ui = await pages.open({
    answers: { get_app_state: { value: makeState({ qrSvg: fixture('pairing-qr.svg'), recentSnaps: snaps }) } },
  });
  try {
    await ui.page.hover('#copyUrlBtn');
    await ui.fire('snap-received', makeState({ lastEvent: 'again' }));
    await ui.page.waitForLoadState('networkidle');
    assert.deepEqual(ui.requests, [pages.server.url]);
    // Chromium fetches /favicon.ico on its own; the page asks for nothing.
    assert.deepEqual(pages.server.requests.slice(before).filter((url) => url !== '/favicon.ico'), ['/index.html']);
  } finally {
    await ui.close();
  }
  const previewPage = await pages.open({ shell: 'none' });
  try {
    await previewPage.page.waitForLoadState('networkidle');
    assert.deepEqual(previewPage.requests, [pages.server.url]);
  } finally {
    await previewPage.close();
  }
});

test('a realistic snapshot at 384 × 672: content width, no overflow, a QR code that scans', async () => {
  const state = makeState({
    qrSvg: fixture('pairing-qr.svg'),
    keyFingerprint: '7C1-E04',
    rttMs: 88,
    mcpInstalled: true,
    lastEvent: '已贴入 Cursor · photo-1766239407123.jpg',
    recentSnaps: [
      { name: 'photo-1766239407123.jpg', path: '/p1', sizeKb: 412, width: 1536, height: 2048,
        timestampMs: Date.UTC(2025, 11, 20, 6, 3, 27) },
      { name: 'photo-1766239101456.jpg', path: '/p2', sizeKb: 388, width: 0, height: 0,
        timestampMs: Date.UTC(2025, 11, 20, 5, 58, 21) },
    ],
  });
  const ui = await pages.open({
    timezoneId: 'Asia/Shanghai',
    answers: { get_app_state: { value: state } },
  });
  try {
    const layout = await ui.page.evaluate(() => {
      const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
      return {
        card: width('.card'),
        qr: width('#qrBox'),
        qrSvg: width('#qrBox svg'),
        scrollWidth: document.documentElement.scrollWidth,
      };
    });
    assert.equal(layout.card, 360);
    assert.equal(layout.qr, 126);
    assert.equal(layout.qrSvg, 118);
    assert.equal(layout.scrollWidth, 384, 'nothing sticks out sideways');

    const dir = path.join(sourceDir, 'build/test-artifacts');
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'page-384x672.png');
    const partial = `${file}.${process.pid}.tmp`;
    await ui.page.screenshot({ path: partial, type: 'png' });
    renameSync(partial, file);

    const decoded = execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    assert.equal(decoded.trim(), state.pairingUrl);
  } finally {
    await ui.close();
  }
});
