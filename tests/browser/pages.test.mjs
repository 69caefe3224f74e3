// Drives the system's pages in headless Chromium: the administrator
// log-in with a wrong and the right password, an anonymous request for a
// guarded page, and the error page of a bad request. Every step leaves a
// screenshot; a failing step prints the text of the page it was on.
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { watchPage } from './road-kit.mjs';

const base = process.env.LR_BASE;
const password = process.env.LR_ADMIN_PASSWORD;
const shots = process.env.LR_SHOTS;
const installation = process.env.LR_DIR;
fs.mkdirSync(shots, { recursive: true });

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  // The test may run as root, where Chromium's sandbox cannot start.
  args: ['--no-sandbox', '--disable-gpu', '--lang=ja'],
});
let failed = 0;
let shot = 0;

async function step(name, page, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n${error.stack}`);
    const text = await page.evaluate(() => document.body ? document.body.innerText : '').catch(() => '');
    console.log(`-- page ${page.url()}\n${text}\n--`);
  } finally {
    shot++;
    const file = path.join(shots, `${String(shot).padStart(2, '0')}-${name.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
    await page.screenshot({ path: file, fullPage: true }).catch(() => {});
  }
}

const heading = (page) => page.$eval('h1', (h) => h.textContent.trim());
const bodyText = (page) => page.evaluate(() => document.body.innerText);

async function submitAdminLogin(page, secret) {
  await page.type('input[name=Password]', secret);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

// One fresh browser context per road, so that no session cookie carries over.
async function freshPage() {
  const context = await browser.createBrowserContext();
  return watchPage(await context.newPage());
}

try {
  const admin = await freshPage();
  await step('administrator page asks for the administrator log-in', admin, async () => {
    const answer = await admin.goto(`${base}/lr.exe?page=SystemAdmin`);
    assert.equal(answer.status(), 200);
    assert.equal(await heading(admin), 'システム管理ログイン');
    assert.equal(await admin.$eval('html', (h) => h.lang), 'ja');
    // The one style sheet is reachable where the pages look for it.
    const css = await admin.$eval('link[rel=stylesheet]', (l) => l.href);
    const sheet = await admin.evaluate(async (u) => (await fetch(u)).status, css);
    assert.equal(sheet, 200, css);
  });
  await step('wrong administrator password shows the error', admin, async () => {
    await submitAdminLogin(admin, 'not-the-password');
    assert.equal(await heading(admin), 'エラー');
    const text = await bodyText(admin);
    assert.match(text, /パスワードが正しくありません/);
    assert.match(text, /エラーコード: 10202/);
  });
  await step('right administrator password reaches the administrator start page', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await submitAdminLogin(admin, password);
    assert.equal(await heading(admin), 'システム管理');
    assert.match(await bodyText(admin), /システム管理ログイン中です/);
    // The session keeps the log-in for the next request.
    await admin.goto(`${base}/lr.cgi?page=SystemAdmin`);
    assert.equal(await heading(admin), 'システム管理');
  });

  const anonymous = await freshPage();
  await step('anonymous request for an administrator page of another session', anonymous, async () => {
    await anonymous.goto(`${base}/lr.exe?page=SystemAdmin`);
    assert.equal(await heading(anonymous), 'システム管理ログイン');
  });
  await step('anonymous bare address lands on the user log-in page', anonymous, async () => {
    await anonymous.goto(`${base}/lr.exe`);
    assert.equal(await heading(anonymous), 'ログイン');
  });
  await step('unknown account on the user log-in page shows the error', anonymous, async () => {
    await anonymous.goto(`${base}/lr.exe?page=Login`);
    assert.equal(await heading(anonymous), 'ログイン');
    await anonymous.type('input[name=_Account]', 'nobody');
    await anonymous.type('input[name=Password]', 'x');
    await Promise.all([anonymous.waitForNavigation(), anonymous.click('button[type=submit]')]);
    assert.match(await bodyText(anonymous), /ログインに失敗しました/);
  });
  await step('a part of a page asked for as a page shows the error page', anonymous, async () => {
    const answer = await anonymous.goto(`${base}/lr.exe?page=PartsHeader`);
    // Nothing of that name is there to show: not found, with a sentence that
    // says what to do, and the code as a detail.
    assert.equal(answer.status(), 404);
    assert.equal(await heading(anonymous), 'エラー');
    const text = await bodyText(anonymous);
    assert.match(text, /ページを表示できません。アドレスを確認してください。/);
    assert.match(text, /エラーコード: 302/);
  });
  await step('values of the request are written escaped', anonymous, async () => {
    const hostile = '"><script>window.injected=1</script>';
    await anonymous.goto(`${base}/lr.exe?page=Login&page=${encodeURIComponent(hostile)}`);
    assert.equal(await anonymous.evaluate(() => window.injected), undefined);
  });

  // The installation's alert file and maintenance window, as the
  // administrator's tools leave them.
  const data = path.join(installation, 'lr', 'data');
  await step('an alert shows on every page, escaped', anonymous, async () => {
    fs.writeFileSync(path.join(data, 'alert'), '<b>ディスクの空きが少なくなっています</b>\n');
    try {
      await anonymous.goto(`${base}/lr.exe?page=Login`);
      const alert = await anonymous.$eval('[role=alert]', (a) => a.textContent.trim());
      assert.equal(alert, '<b>ディスクの空きが少なくなっています</b>');
    } finally {
      fs.rmSync(path.join(data, 'alert'));
    }
  });
  await step('a request inside the maintenance window shows the maintenance page', anonymous, async () => {
    fs.writeFileSync(path.join(data, 'maint'), 'Maintenance : File\r\nsh=22sm=00eh=02em=30\r\n作業中です\r\n');
    // The request time is pinned inside the window over midnight.
    fs.writeFileSync(path.join(installation, 'debug.ini'), '[System]\r\nTimeStamp=tm.23.30.00\r\n');
    try {
      const answer = await anonymous.goto(`${base}/lr.exe?page=Login`);
      assert.equal(answer.headers()['x-korvel-error'], '10105');
      assert.equal(await heading(anonymous), 'メンテナンス中');
      const text = await bodyText(anonymous);
      assert.match(text, /22:00 から\s*2:30 まで/);
      assert.match(text, /作業中です/);
    } finally {
      fs.rmSync(path.join(data, 'maint'));
      fs.rmSync(path.join(installation, 'debug.ini'));
    }
  });
} finally {
  await browser.close();
}
if (failed > 0) {
  console.log(`${failed} step(s) failed; screenshots in ${shots}`);
  process.exit(1);
}
console.log(`all steps passed; screenshots in ${shots}`);
