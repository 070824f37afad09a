// How the page renders snapshots: the load-time view, every field of a
// snapshot, and the fallbacks for empty values.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { makeState, sharedPages } from './page_support.mjs';

const pages = sharedPages();

// One page whose first snapshot is `state`; later ones arrive as events. The
// paused clock keeps the Accessibility timer from rendering the first one again.
async function pageShowing(state = makeState(), options = {}) {
  return pages.open({ clock: true, answers: { get_app_state: { value: state } }, ...options });
}

test('until the first snapshot arrives the page shows its load-time view', async () => {
  const ui = await pages.open({ answers: { get_app_state: { hold: true } } });
  try {
    assert.equal(await ui.page.title(), 'Pixlatch');
    assert.equal(await ui.page.getAttribute('html', 'lang'), 'zh-CN');
    assert.equal(await ui.classes('#connDot'), 'status-dot');
    assert.equal(await ui.text('#rttTxt'), '--');
    assert.equal(await ui.page.locator('#qrBox').innerHTML(), '');
    assert.equal(await ui.text('#fpVal'), '---');
    assert.equal(await ui.text('#regionVal'), '检测中');
    assert.equal(await ui.text('#eventBar'), '> 初始化端到端加密通道...');
    assert.equal(await ui.classes('#pasteSwitch'), 'switch on');
    assert.deepEqual(
      await ui.page.$$eval('#regionSeg button', (bs) => bs.map((b) => [b.dataset.mode, b.textContent, b.className])),
      [['auto', '智能', 'active'], ['cn', '国内', ''], ['global', '海外', '']],
    );
    assert.equal(await ui.text('#mcpBtn'), '一键接入 MCP');
    assert.deepEqual(
      await ui.page.$$eval('#snapList > *', (rows) => rows.map((r) => [r.className, r.textContent])),
      [['snap-empty', '暂无照片，手机扫码拍一张试试']],
    );
    assert.equal(await ui.page.isVisible('#axBanner'), false);
    assert.equal(await ui.text('#copyUrlBtn'), '复制相机链接');
    assert.equal(await ui.page.getAttribute('#rotateBtn', 'title'), '作废旧二维码，重新生成密钥');
  } finally {
    await ui.close();
  }
});

test('the fixed texts are exact, full-width punctuation included', async () => {
  const ui = await pages.open({ answers: { get_app_state: { hold: true } } });
  try {
    // The text of every element, so that each fixed text must stand whole in one of them.
    const texts = await ui.page.$$eval('body *:not(script)', (els) => els.map((e) => e.textContent.trim()));
    for (const expected of [
      '开启 macOS\u300c辅助功能\u300d后拍完免按 Cmd+V 自动直贴',
      '去授权',
      '手机扫码 \u00b7 拍完直贴焦点框',
      '无需装 App\u3002扫码一次永久记住配对\uff0c5G / 不同 Wi-Fi 均可秒贴进当前 Agent 输入框\u3002',
      'E2EE 指纹',
      '当前线路',
      '换码',
      '免按键自动秒贴 (Auto-Paste)',
      '识别前台 GUI (Cmd/Ctrl+V) 与终端 Claude Code',
      '跨网线路路由',
      '防电脑挂代理\u3001手机走 5G 导致脑裂',
      '最近收图 (~/.pixlatch/inbox)',
      '打开目录',
      'v0.1.0 \u00b7 AES-256-GCM \u00b7 2048px',
      '退出托盘',
    ]) {
      assert.ok(texts.includes(expected), `no element reads: ${expected}`);
    }
  } finally {
    await ui.close();
  }
});

describe('snapshots', () => {
  let ui;
  before(async () => {
    ui = await pageShowing();
  });
  after(() => ui.close());

  const render = (overrides) => ui.fire('state-updated', makeState(overrides));

  test('status dot and latency text follow the connection', async () => {
    const cases = [
      [{ relayConnected: true, activeRegion: 'cn', rttMs: 88 }, 'status-dot online', 'CN · 88ms'],
      [{ relayConnected: true, activeRegion: 'global', rttMs: 412 }, 'status-dot online', 'GLOBAL · 412ms'],
      [{ relayConnected: true, activeRegion: 'cn', rttMs: null }, 'status-dot online', 'CN'],
      [{ relayConnected: true, activeRegion: 'global', rttMs: 0 }, 'status-dot online', 'GLOBAL'],
      [{ relayConnected: false, activeRegion: 'cn', rttMs: 88 }, 'status-dot', '重连中...'],
      [{ relayConnected: false, activeRegion: 'global', rttMs: null }, 'status-dot', '重连中...'],
    ];
    for (const [overrides, dotClass, latency] of cases) {
      await render(overrides);
      const label = JSON.stringify(overrides);
      assert.equal(await ui.classes('#connDot'), dotClass, label);
      assert.equal(await ui.text('#rttTxt'), latency, label);
    }
  });

  test('the Accessibility banner shows only on macOS without permission while auto-paste is on', async () => {
    const cases = [
      [{ platform: 'macos', axTrusted: false, autoPaste: true }, true],
      [{ platform: 'macos', axTrusted: false, autoPaste: false }, false],
      [{ platform: 'macos', axTrusted: true, autoPaste: true }, false],
      [{ platform: 'linux', axTrusted: false, autoPaste: true }, false],
    ];
    for (const [overrides, shown] of cases) {
      await render(overrides);
      assert.equal(await ui.page.isVisible('#axBanner'), shown, JSON.stringify(overrides));
      assert.equal((await ui.classes('#axBanner')).split(' ').includes('show'), shown);
    }
  });

  test('the QR box takes the SVG markup and keeps it when a snapshot brings none', async () => {
    const svg = (id) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" id="${id}"><rect width="4" height="4"/></svg>`;
    await render({ qrSvg: svg('first') });
    assert.equal(await ui.page.locator('#qrBox > svg').getAttribute('id'), 'first');
    await render({ qrSvg: '' });
    assert.equal(await ui.page.locator('#qrBox > svg').getAttribute('id'), 'first');
    await render({ qrSvg: svg('second') });
    assert.equal(await ui.page.locator('#qrBox svg').count(), 1);
    assert.equal(await ui.page.locator('#qrBox > svg').getAttribute('id'), 'second');
  });

  test('empty fingerprint and event line fall back to their placeholders', async () => {
    await render({ keyFingerprint: '', lastEvent: '' });
    assert.equal(await ui.text('#fpVal'), '---');
    assert.equal(await ui.text('#eventBar'), '> 就绪');
    await render({ keyFingerprint: '------', lastEvent: '正在切换中转节点...' });
    assert.equal(await ui.text('#fpVal'), '------');
    assert.equal(await ui.text('#eventBar'), '> 正在切换中转节点...');
  });

  test('the route label names the mainland route only for exactly "cn"', async () => {
    for (const [region, label] of [
      ['cn', '\u{1F1E8}\u{1F1F3} 国内直连 (9443)'],
      ['global', '\u{1F30D} 海外节点'],
      ['CN', '\u{1F30D} 海外节点'],
      ['', '\u{1F30D} 海外节点'],
    ]) {
      await render({ activeRegion: region });
      assert.equal(await ui.text('#regionVal'), label, region);
    }
  });

  test('switch, route buttons and MCP button follow the snapshot', async () => {
    const activeModes = () => ui.page.$$eval('#regionSeg button.active', (bs) => bs.map((b) => b.dataset.mode));
    const cases = [
      [{ autoPaste: true, regionMode: 'cn', mcpInstalled: true }, 'switch on', ['cn'], 'MCP 已就绪 ✓'],
      [{ autoPaste: false, regionMode: 'global', mcpInstalled: false }, 'switch', ['global'], '一键接入 MCP'],
      [{ autoPaste: false, regionMode: 'auto', mcpInstalled: true }, 'switch', ['auto'], 'MCP 已就绪 ✓'],
      [{ autoPaste: true, regionMode: 'Auto', mcpInstalled: false }, 'switch on', [], '一键接入 MCP'],
      [{ autoPaste: true, regionMode: '', mcpInstalled: false }, 'switch on', [], '一键接入 MCP'],
    ];
    for (const [overrides, switchClass, modes, mcpLabel] of cases) {
      await render(overrides);
      const label = JSON.stringify(overrides);
      assert.equal(await ui.classes('#pasteSwitch'), switchClass, label);
      assert.deepEqual(await activeModes(), modes, label);
      assert.equal(await ui.text('#mcpBtn'), mcpLabel, label);
    }
  });

  test('photo rows show time and name, and the size with dimensions when known', async () => {
    const at = Date.UTC(2025, 0, 2, 14, 3, 27, 999);
    await render({
      recentSnaps: [
        { name: 'photo-1766239407123.jpg', path: '/x', sizeKb: 412, width: 1536, height: 2048, timestampMs: at },
        { name: 'photo-1.jpg', path: '/y', sizeKb: 0, width: 0, height: 0, timestampMs: Date.UTC(2025, 0, 2, 4, 5, 6) },
      ],
    });
    assert.deepEqual(
      await ui.page.$$eval('#snapList > *', (rows) =>
        rows.map((r) => [r.className, ...[...r.children].map((c) => c.textContent)])),
      [
        ['snap-item', '14:03:27 · photo-1766239407123.jpg', '1536×2048 · 412 KB'],
        ['snap-item', '04:05:06 · photo-1.jpg', '0 KB'],
      ],
    );
    await render({ recentSnaps: [] });
    assert.deepEqual(await ui.page.$$eval('#snapList > *', (rows) => rows.map((r) => [r.className, r.textContent])),
      [['snap-empty', '暂无照片，手机扫码拍一张试试']]);
  });

  test('texts from a snapshot are never taken as markup', async () => {
    const name = 'photo-<img src=x onerror="document.title=1">&amp;<b>.jpg';
    const lastEvent = '<i>已写入</i> & done';
    await render({
      lastEvent,
      keyFingerprint: '<b>FP</b>',
      recentSnaps: [{ name, path: '/x', sizeKb: 1, width: 0, height: 0, timestampMs: 0 }],
    });
    assert.equal(await ui.page.locator('#snapList .snap-item span').first().textContent(), `00:00:00 · ${name}`);
    assert.equal(await ui.text('#eventBar'), `> ${lastEvent}`);
    assert.equal(await ui.text('#fpVal'), '<b>FP</b>');
    assert.equal(await ui.page.locator('#snapList img, #snapList b, #eventBar i, #fpVal b').count(), 0);
    assert.equal(await ui.page.title(), 'Pixlatch');
  });

  test('both events re-render the whole page', async () => {
    assert.equal(await ui.fire('state-updated', makeState({ lastEvent: 'A', relayConnected: false })), 1);
    assert.equal(await ui.text('#eventBar'), '> A');
    assert.equal(await ui.text('#rttTxt'), '重连中...');
    const snap = { name: 'photo-9.jpg', path: '/p', sizeKb: 5, width: 3, height: 4, timestampMs: 0 };
    assert.equal(await ui.fire('snap-received', makeState({ lastEvent: 'B', recentSnaps: [snap] })), 1);
    assert.equal(await ui.text('#eventBar'), '> B');
    assert.equal(await ui.text('#rttTxt'), 'CN · 88ms');
    assert.equal(await ui.page.locator('#snapList .snap-item').count(), 1);
  });

  test('an event without a payload changes nothing', async () => {
    await render({ lastEvent: 'kept' });
    const view = await ui.bodyHtml();
    await ui.fire('state-updated', null);
    assert.equal(await ui.bodyHtml(), view);
  });
});

test('timestamps are local wall-clock times, the epoch included', async () => {
  const cases = [
    ['UTC', 0, '00:00:00'],
    ['Asia/Shanghai', 0, '08:00:00'],
    ['America/New_York', 0, '19:00:00'],
    ['Asia/Shanghai', Date.UTC(2025, 5, 30, 16, 0, 1, 500), '00:00:01'],
  ];
  for (const [timezoneId, timestampMs, clock] of cases) {
    const snap = { name: 'photo-0.jpg', path: '/p', sizeKb: 1, width: 0, height: 0, timestampMs };
    const ui = await pageShowing(makeState({ recentSnaps: [snap] }), { timezoneId });
    try {
      assert.equal(await ui.page.locator('#snapList .snap-item span').first().textContent(),
        `${clock} · photo-0.jpg`, `${timezoneId} ${timestampMs}`);
    } finally {
      await ui.close();
    }
  }
});
