// The administrator's application settings, in headless Chromium: he
// renames a mail application and a form application of a new workspace and
// switches the mail application off; the page reads back what was stored,
// and a user's start page follows. Switched on again, the application comes
// back under its new name. Limited to a month, it shows the first day it
// lists.
// Every step leaves a screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, heading, bodyText, click, fill, openRoad, logInAdmin, addUser, logIn } from './road-kit.mjs';
import { linkByText } from './mail-kit.mjs';

const { base } = env;

const road = await openRoad('admin-apps');
const step = road.step;

const tag = `aa${Date.now() % 100000}`;
const user = { last: `${tag}青木`, account: `${tag}aoki`, password: `${tag}-pw-a` };
const wsName = `${tag}部`;
const names = { mail: `${tag}受付`, mailNew: `${tag}窓口`, formNew: `${tag}来客記録` };
let wid = '';
let aid = '';
let fid = '';

const row = (id) => `#apps-${wid} form:has(input[name=ID][value="${id}"])`;
async function startPageApps(page) {
  await page.goto(`${base}/lr.exe?page=index`);
  return page.$$eval('section.workspace', (all, name) => {
    const s = all.find((e) => e.querySelector('h2').textContent === name);
    return s ? s.innerText : null;
  }, wsName);
}

const admin = await road.freshPage();
await step('the administrator adds a user, a workspace and a mail application', admin, async () => {
  await logInAdmin(admin);
  assert.equal(await heading(admin), 'システム管理');
  await addUser(admin, user);
  await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
  await admin.type('#ws-name', wsName);
  await click(admin, '#add-workspace');
  const section = await admin.$$eval('section.workspace', (all, name) => {
    const s = all.find((e) => e.querySelector('h2').textContent === name);
    return s ? s.id : '';
  }, wsName);
  assert.ok(section, 'the new workspace is listed');
  wid = section.replace('ws-', '');
  await admin.type(`#mail-${wid}`, names.mail);
  await click(admin, `#${section} button[value=addmail]`);
  const link = await linkByText(admin, `#${section}`, names.mail);
  assert.ok(link, 'the new mail application is listed');
  aid = new URL(link).searchParams.get('ID');
});

await step('every application row of the settings page names its application', admin, async () => {
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  assert.equal(await heading(admin), 'アプリケーションの設定');
  const ids = await admin.$$eval(`#apps-${wid} input[name=ID]`, (all) => all.map((i) => i.value));
  assert.ok(ids.every((id) => id !== ''), `no row without its id: ${ids}`);
  assert.ok(ids.includes(aid), 'the mail application has its row');
  fid = await admin.$$eval(`#apps-${wid} form`, (all) => {
    const f = all.find((e) => e.querySelector('input[name=Name]').value === '電話履歴');
    return f ? f.querySelector('input[name=ID]').value : '';
  });
  assert.ok(fid, 'a form application has its row');
  const span = await admin.$eval(`#span-${aid}`, (r) => r.innerText);
  assert.match(span, new RegExp(`${names.mail}\\s+制限なし\\s+-`));
});

const u = await road.freshPage();
await step('the administrator renames a mail and a form application and switches the mail one off', admin, async () => {
  await fill(admin, `${row(aid)} input[name=Name]`, names.mailNew);
  await admin.click(`${row(aid)} input[name=Disable]`);
  await click(admin, `${row(aid)} button[value=app]`);
  assert.doesNotMatch(await bodyText(admin), /エラー/);
  assert.match(await admin.$eval('#saved', (p) => p.textContent), /保存しました/);
  await fill(admin, `${row(fid)} input[name=Name]`, names.formNew);
  await click(admin, `${row(fid)} button[value=app]`);
  assert.doesNotMatch(await bodyText(admin), /エラー/);
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  assert.equal(await admin.$eval(`${row(aid)} input[name=Name]`, (i) => i.value), names.mailNew);
  assert.equal(await admin.$eval(`${row(aid)} input[name=Disable]`, (b) => b.checked), true);
  assert.equal(await admin.$eval(`${row(fid)} input[name=Name]`, (i) => i.value), names.formNew);
  assert.equal(await admin.$eval(`${row(fid)} input[name=Disable]`, (b) => b.checked), false);
});

await step('the user\'s start page lists the renamed form and not the switched-off mail', u, async () => {
  await logIn(u, user);
  const apps = await startPageApps(u);
  assert.ok(apps !== null, 'the workspace is on the start page');
  assert.doesNotMatch(apps, /電話履歴/);
  assert.match(apps, new RegExp(names.formNew));
  assert.doesNotMatch(apps, new RegExp(`${names.mail}|${names.mailNew}`));
});

await step('switched on again, the mail application comes back under its new name', admin, async () => {
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  await admin.click(`${row(aid)} input[name=Disable]`);
  await click(admin, `${row(aid)} button[value=app]`);
  assert.equal(await admin.$eval(`${row(aid)} input[name=Disable]`, (b) => b.checked), false);
  assert.match(await startPageApps(u), new RegExp(names.mailNew));
});

// Display spans are kept only on the cloud service: the road turns the
// server setting on while it saves one, and puts the configuration back for
// the roads after it.
await step('a mail application limited to one month shows the first day it lists', admin, async () => {
  const ini = path.join(process.env.LR_DIR, 'lr.ini');
  const before = fs.readFileSync(ini);
  fs.writeFileSync(ini, Buffer.concat([before, Buffer.from('IsCloud=1\r\n')]));
  try {
    await admin.goto(`${base}/lr.exe?page=AdminApplications`);
    const form = `#apps-${wid} form:has(input[name=AID][value="${aid}"])`;
    await admin.select(`${form} select[name=Span]`, '3');
    await click(admin, `${form} button[value=span]`);
    assert.doesNotMatch(await bodyText(admin), /エラー/);
  } finally {
    fs.writeFileSync(ini, before);
  }
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  const cells = await admin.$eval(`#span-${aid}`, (r) => Array.from(r.cells, (c) => c.innerText.trim()));
  assert.equal(cells[1], '1か月');
  const shown = cells[2].match(/^(\d{4})\/(\d{1,2})\/(\d{1,2})$/);
  assert.ok(shown, `a date, not ${cells[2]}`);
  const days = (Date.now() - new Date(Number(shown[1]), Number(shown[2]) - 1, Number(shown[3])).getTime()) / 86400000;
  assert.ok(days > 26 && days < 34, `about a month back: ${cells[2]}`);
});

// The start page leads to every application of the workspace the user may
// use, under the administrator's names.
async function openFromStart(page, selector) {
  await page.goto(`${base}/lr.exe?page=index`);
  await click(page, selector);
  return heading(page);
}
await step('a user finds the address book, forms, templates and bulk mail from the start page', u, async () => {
  const section = `section.workspace:has(a[href*="WID=${wid}&"])`;
  assert.equal(await openFromStart(u, `#customer-${wid}`), '個人一覧');
  assert.match(await u.$eval('nav.views[aria-label=アドレス帳]', (n) => n.innerText), /一斉配信/);
  assert.equal(await openFromStart(u, `#post-${wid}`), '一斉配信');
  assert.match(await u.$eval('nav.views[aria-label=一斉配信]', (n) => n.innerText), /アドレス帳/);
  assert.equal(await openFromStart(u, `${section} table.forms a[href*="BS=${fid}"]`), names.formNew);
  assert.equal(await openFromStart(u, `${section} p.apps a[href*="page=TemplateIndex"]`), 'テンプレート');
});

await step('a switched-off address book leaves the start page and the bulk mail\'s navigation; a renamed bulk mail keeps its link', admin, async () => {
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  await admin.click(`${row(-2)} input[name=Disable]`);
  await click(admin, `${row(-2)} button[value=app]`);
  await admin.goto(`${base}/lr.exe?page=AdminApplications`);
  assert.equal(await admin.$eval(`${row(-2)} input[name=Disable]`, (b) => b.checked), true);
  await fill(admin, `${row(-1)} input[name=Name]`, `${tag}配信`);
  await click(admin, `${row(-1)} button[value=app]`);
  await u.goto(`${base}/lr.exe?page=index`);
  assert.equal(await u.$(`#customer-${wid}`), null);
  assert.equal(await u.$eval(`#post-${wid}`, (a) => a.textContent), `${tag}配信`);
  await click(u, `#post-${wid}`);
  assert.doesNotMatch(await u.$eval('nav.views[aria-label=一斉配信]', (n) => n.innerText), /アドレス帳/);
});

await road.finish('the application settings road');
