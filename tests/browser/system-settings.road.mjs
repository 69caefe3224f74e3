// The site settings an administrator keeps, in headless Chromium: a new
// administrator password works at the next log-in (and the old one no
// longer does), the access-log switches stay as saved, a workspace's links
// appear on its users' start page and go again, an application switched
// off leaves the start page, the display span is shown per mail
// application, and a mail server's port is changed after a connection test
// against the private Postfix and Dovecot. The administrator password is
// set back at the end: the roads after this one log in with it.
// Every step leaves a screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, launchBrowser, makeRoad, heading, bodyText, click, freshPage as contextPage } from './road-kit.mjs';

const { base, adminPassword, shots, smtpPort, imapPort } = env;

const browser = await launchBrowser();
const road = makeRoad(shots, 'settings');
const step = road.step;
const freshPage = () => contextPage(browser);

// Names of this road only, so that it shares the installation with the
// other roads.
const tag = `ps${Date.now() % 100000}`;
const newPassword = `${tag}-admin-pw`;
const account = `${tag}user`;
const userPassword = `${tag}-pw-1`;
const wsName = `${tag}設定部`;
const serverName = `${tag}送信`;
let passwordNow = adminPassword;
let wid = '';

async function adminLogin(page, password) {
  await page.goto(`${base}/lr.exe?page=LoginAdmin`);
  await page.type('input[name=Password]', password);
  await click(page, 'button[type=submit]');
}
async function changeAdminPassword(page, current, next) {
  await page.goto(`${base}/lr.exe?page=AdminSystemSettings`);
  await page.type('#Current', current);
  await page.type('#Password', next);
  await page.type('#Retype', next);
  await click(page, '#set-password');
}
// The start page's links of this road's workspace, as "name url" lines.
async function startPageLinks(page) {
  await page.goto(`${base}/lr.exe?page=index`);
  return page.$$eval('section.workspace', (all, name) => {
    const s = all.find((e) => e.querySelector('h2').textContent === name);
    if (!s) return null;
    return Array.from(s.querySelectorAll('nav.links a')).map((a) => `${a.textContent} ${a.getAttribute('href')}`);
  }, wsName);
}
async function startPageApps(page) {
  await page.goto(`${base}/lr.exe?page=index`);
  return page.$$eval('section.workspace', (all, name) => {
    const s = all.find((e) => e.querySelector('h2').textContent === name);
    return s ? s.querySelector('p.apps').textContent : null;
  }, wsName);
}

try {
  const admin = await freshPage();
  await step('the administrator changes the password and logs in with the new one', admin, async () => {
    await adminLogin(admin, adminPassword);
    assert.equal(await heading(admin), 'システム管理');
    await click(admin, '#system-settings-link');
    assert.equal(await heading(admin), 'システムの設定');
    // A wrong current password changes nothing.
    await changeAdminPassword(admin, 'not-the-password', newPassword);
    assert.doesNotMatch(await bodyText(admin), /パスワードを変更しました/);
    await changeAdminPassword(admin, adminPassword, newPassword);
    assert.match(await admin.$eval('#saved', (p) => p.textContent), /パスワードを変更しました/);
    passwordNow = newPassword;
    await click(admin, '#logout');
    await adminLogin(admin, adminPassword);
    assert.notEqual(await heading(admin), 'システム管理', 'the old password is refused');
    await adminLogin(admin, newPassword);
    assert.equal(await heading(admin), 'システム管理');
  });
  await step('access-log switches and the mail view setting stay as saved', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminSystemSettings`);
    const logBoxes = (page) => page.$$eval('#access-log input[name=Log]', (b) => b.filter((x) => x.checked).map((x) => x.value));
    const before = await logBoxes(admin);
    const wanted = before.includes('Login') ? before : [...before, 'Login'];
    if (!before.includes('Login')) await admin.click('#access-log input[value=Login]');
    await admin.select('#Encoding', 'UTF-8');
    await click(admin, '#set-log');
    assert.deepEqual((await logBoxes(admin)).sort(), wanted.sort());
    assert.equal(await admin.$eval('#Encoding', (s) => s.value), 'UTF-8');
    // The plain-text preference is switched on and off again: other roads
    // look at HTML mail.
    await admin.click('#PreferDisplayPlainPart');
    await click(admin, '#set-mailview');
    assert.equal(await admin.$eval('#PreferDisplayPlainPart', (b) => b.checked), true);
    await admin.click('#PreferDisplayPlainPart');
    await click(admin, '#set-mailview');
    assert.equal(await admin.$eval('#PreferDisplayPlainPart', (b) => b.checked), false);
  });
  await step('the administrator adds a workspace and a user', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminUsers`);
    await admin.type('#LastName', '設定');
    await admin.type('#Account', account);
    await admin.type('#Password', userPassword);
    await admin.type('#Retype', userPassword);
    await click(admin, '#add-user');
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type('#ws-name', wsName);
    await click(admin, '#add-workspace');
    const section = await admin.$$eval('section.workspace', (all, name) => {
      const s = all.find((e) => e.querySelector('h2').textContent === name);
      return s ? s.id : '';
    }, wsName);
    assert.ok(section, 'the new workspace is listed');
    wid = section.replace('ws-', '');
  });

  const user = await freshPage();
  await step('a link added, changed and removed shows on the start page', user, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminLinks`);
    await admin.type(`#link-name-${wid}`, '社内ポータル');
    await admin.type(`#link-url-${wid}`, '  https://portal.example.test/');
    await click(admin, `#links-${wid} button[value=add]`);
    // A script address is refused and stores nothing.
    await admin.goto(`${base}/lr.exe?page=AdminLinks`);
    await admin.type(`#link-name-${wid}`, '危険');
    await admin.type(`#link-url-${wid}`, 'javascript:alert(1)');
    await click(admin, `#links-${wid} button[value=add]`);
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    assert.deepEqual(await startPageLinks(user), ['社内ポータル https://portal.example.test/']);
    await admin.goto(`${base}/lr.exe?page=AdminLinks`);
    const row = `#links-${wid} tbody tr`;
    await admin.$eval(`${row} input[name=Name]`, (i) => { i.value = '勤怠'; });
    await admin.$eval(`${row} input[name=URL]`, (i) => { i.value = 'mailto:kintai@example.test'; });
    await click(admin, `${row} button[value=modify]`);
    assert.deepEqual(await startPageLinks(user), ['勤怠 mailto:kintai@example.test']);
    await admin.goto(`${base}/lr.exe?page=AdminLinks`);
    await click(admin, `${row} button[value=delete]`);
    assert.deepEqual(await startPageLinks(user), []);
  });
  await step('an application switched off leaves the start page; the display span is shown', admin, async () => {
    assert.match(await startPageApps(user), /テンプレート/);
    await admin.goto(`${base}/lr.exe?page=AdminApplications`);
    assert.equal(await heading(admin), 'アプリケーションの設定');
    const form = `#apps-${wid} form:has(input[name=ID][value="-4"])`;
    await admin.click(`${form} input[name=Disable]`);
    await click(admin, `${form} button[value=app]`);
    assert.equal(await admin.$eval(`${form} input[name=Disable]`, (b) => b.checked), true);
    assert.doesNotMatch(await startPageApps(user), /テンプレート/);
    await admin.goto(`${base}/lr.exe?page=AdminApplications`);
    await admin.click(`${form} input[name=Disable]`);
    await click(admin, `${form} button[value=app]`);
    assert.match(await startPageApps(user), /テンプレート/);
    await admin.goto(`${base}/lr.exe?page=AdminApplications`);
    const span = await admin.$eval(`#apps-${wid} tr[id^=span-]`, (r) => r.innerText);
    assert.match(span, /メール\s+制限なし/);
  });
  await step('a send server gets another port after a connection test', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    await admin.type('#ms-name', serverName);
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', '1');
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await admin.click('input[name=NoCheck]');
    await click(admin, '#add-server');
    const link = await admin.$$eval('table a', (links, name) => {
      const l = links.find((a) => a.textContent.trim() === name);
      return l ? l.href : '';
    }, serverName);
    assert.ok(link, 'the server links to its change form');
    await admin.goto(link);
    assert.equal(await heading(admin), 'メールサーバーの変更');
    assert.equal(await admin.$eval('#SPort', (i) => i.value), '1');
    await admin.$eval('#SPort', (i) => { i.value = ''; });
    await admin.type('#SPort', String(smtpPort));
    await click(admin, '#modify-server');
    assert.match(await admin.$eval('#saved', (p) => p.textContent), /保存しました/);
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    const row = await admin.$$eval('table tbody tr', (rows, name) => {
      const r = rows.find((e) => e.querySelector('td').textContent.trim() === name);
      return r ? r.innerText : '';
    }, serverName);
    assert.match(row, new RegExp(`127\\.0\\.0\\.1:${smtpPort}\\b`));
  });
  await step('a user gets a first workspace and a memo; archive and import batch files are written', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminUserSettings`);
    const row = await admin.$$eval('#user-defaults tbody tr', (rows, a) => {
      const r = rows.find((e) => e.querySelector('td').textContent === a);
      return r ? r.id : '';
    }, account);
    assert.ok(row, 'the user is listed');
    await admin.type(`#${row} input[name=Memo]`, '内線 1234');
    await click(admin, `#${row} button[value=memo]`);
    assert.equal(await heading(admin), 'ユーザーの既定値');
    await admin.select(`#${row} select[name=FirstWID]`, wid);
    await click(admin, `#${row} button[value=default]`);
    assert.equal(await admin.$eval(`#${row} select[name=FirstWID]`, (s) => s.value), wid);
    assert.equal(await admin.$eval(`#${row} input[name=Memo]`, (i) => i.value), '内線 1234');
    await admin.goto(`${base}/lr.exe?page=AdminBatchFiles`);
    await admin.select('#save-WID', wid);
    await admin.type('#save-SetDate', '2024/3/5');
    await click(admin, '#make-save');
    assert.match(await admin.$eval('#saved', (p) => p.textContent), /lrsave\.bat/);
    const bat = fs.readFileSync(path.join(process.env.LR_DIR, 'lrsave.bat'), 'latin1');
    assert.match(bat, new RegExp(`^"[^"]+" -x archive -wid ${wid} -b 2024/3/5\r\n$`));
    const aid = await admin.$$eval('#import-ID option', (options, name) => options.find((o) => o.textContent === name).value, `${wsName} / メール`);
    await admin.select('#import-ID', aid);
    await click(admin, '#choose-app');
    await admin.type('#import-ACID', '7');
    await click(admin, '#make-import');
    assert.match(await admin.$eval('#saved', (p) => p.textContent), /lrimport\.bat/);
    const importBat = fs.readFileSync(path.join(process.env.LR_DIR, 'lrimport.bat'), 'latin1');
    assert.match(importBat, new RegExp(`^"[^"]+" -x Mail -id ${aid} -acid 7\r\n$`));
  });
  await step('the administrator password is set back', admin, async () => {
    await changeAdminPassword(admin, newPassword, adminPassword);
    assert.match(await admin.$eval('#saved', (p) => p.textContent), /パスワードを変更しました/);
    passwordNow = adminPassword;
    await click(admin, '#logout');
    await adminLogin(admin, adminPassword);
    assert.equal(await heading(admin), 'システム管理');
  });
} finally {
  // The roads after this one log in with the password run.sh made.
  if (passwordNow !== adminPassword) {
    const again = await freshPage();
    await adminLogin(again, passwordNow).catch(() => {});
    await changeAdminPassword(again, passwordNow, adminPassword).catch(() => {});
  }
  await browser.close();
}
if (road.failed > 0) {
  console.log(`${road.failed} step(s) failed; screenshots in ${shots}`);
  process.exit(1);
}
console.log(`all steps of the site settings road passed; screenshots in ${shots}`);
