// Workspaces a user may not enter, in headless Chromium: workspace A admits
// only its own user. A user of workspace B who changes the form of his own
// workspace's settings page to name A's form application, or opens A's
// address book and bulk mail settings, is refused, and so is an anonymous
// client; A's form keeps its name. The personal settings page shows each
// user his own contact data and saves it into his own record.
// Every step leaves a screenshot; a failing step prints its page's text.
import assert from 'node:assert/strict';
import { env, heading, bodyText, click, fill, boxFor, openRoad } from './road-kit.mjs';

const { base, adminPassword } = env;

const road = await openRoad('workspace-access');
const step = road.step;

const tag = `wa${Date.now() % 100000}`;
const ann = { last: `${tag}安藤`, account: `${tag}ando`, password: `${tag}-pw-a`, mail: `${tag}ando@example.test` };
const bob = { last: `${tag}馬場`, account: `${tag}baba`, password: `${tag}-pw-b`, mail: `${tag}baba@example.test` };
const spaces = { a: `${tag}A部`, b: `${tag}B部` };
const wid = { a: '', b: '' };

async function sectionOf(page, name) {
  return page.$$eval('section.workspace', (all, n) => {
    const s = all.find((e) => e.querySelector('h2').textContent === n);
    return s ? s.id : '';
  }, name);
}
async function logIn(page, user) {
  await page.goto(`${base}/lr.exe?page=Login`);
  await page.type('input[name=_Account]', user.account);
  await page.type('input[name=Password]', user.password);
  await click(page, 'button[type=submit]');
}
// The ids of the form applications a manager's page lists.
async function formIds(page, w) {
  await page.goto(`${base}/lr.exe?page=ManageForm&WID=${w}`);
  return page.$$eval('section a', (links, prefix) => links.map((a) => a.getAttribute('href'))
    .filter((h) => h.startsWith(prefix)).map((h) => new URL(h, 'http://x/').searchParams.get('ID')),
  `lr.exe?page=ManageForm&WID=${w}&ID=`);
}
const refused = async (page) => /エラーコード|ログイン/.test(await bodyText(page));

const admin = await road.freshPage();
await step('the administrator adds two users and two workspaces, A open to its own user only', admin, async () => {
  await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
  await admin.type('input[name=Password]', adminPassword);
  await click(admin, 'button[type=submit]');
  assert.equal(await heading(admin), 'システム管理');
  for (const u of [ann, bob]) {
    await admin.goto(`${base}/lr.exe?page=AdminUsers`);
    await admin.type('#LastName', u.last);
    await admin.type('#Account', u.account);
    await admin.type('#Mail', u.mail);
    await admin.type('#Password', u.password);
    await admin.type('#Retype', u.password);
    await click(admin, '#add-user');
  }
  for (const key of ['a', 'b']) {
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type('#ws-name', spaces[key]);
    await click(admin, '#add-workspace');
    const section = await sectionOf(admin, spaces[key]);
    assert.ok(section, `${spaces[key]} is listed`);
    wid[key] = section.replace('ws-', '');
  }
  const section = `ws-${wid.a}`;
  await admin.click(`#${section} input[name=Access]`);
  const uid = await boxFor(admin, `#${section} input[name=AccessUIDs]`, `(${ann.account})`);
  await admin.click(`#${section} input[name=AccessUIDs][value="${uid}"]`);
  await click(admin, `#${section} button[value=access]`);
  assert.equal(await admin.$eval(`#${section} input[name=Access]`, (b) => b.checked), true);
  await click(admin, '#logout');
});

const a = await road.freshPage();
let formA = '';
await step('the user of A sees his workspace and its form applications', a, async () => {
  await logIn(a, ann);
  const ids = await formIds(a, wid.a);
  assert.ok(ids.length > 0, 'A has form applications');
  formA = ids[0];
  await a.goto(`${base}/lr.exe?page=ManageForm&WID=${wid.a}&ID=${formA}`);
  assert.ok(await a.$('#rename'), 'the settings of A\'s form are shown to its user');
});

const b = await road.freshPage();
let nameA = '';
await step('the user of B renaming A\'s form through his own workspace\'s page is refused', b, async () => {
  nameA = await a.$eval('#rename', (e) => e.value);
  await logIn(b, bob);

  const ids = await formIds(b, wid.b);
  assert.ok(ids.length > 0, 'B has form applications');
  await b.goto(`${base}/lr.exe?page=ManageForm&WID=${wid.b}&ID=${ids[0]}`);
  // His own workspace's id stays; only the form's id names A's.
  await b.$eval('#rename', (e, id) => { e.form.querySelector('input[name=ID]').value = id; }, formA);
  await fill(b, '#rename', `${tag}乗っ取り`);
  await click(b, '#form-settings button[value=rename]');
  assert.match(await bodyText(b), /22118/);
  await a.goto(`${base}/lr.exe?page=ManageForm&WID=${wid.a}&ID=${formA}`);
  assert.equal(await a.$eval('#rename', (e) => e.value), nameA);
});

await step('the user of B gets no settings page of A\'s address book, bulk mail or forms', b, async () => {
  for (const p of [`ManageCustomer&WID=${wid.a}`, `PostIndex&WID=${wid.a}`, `ManageForm&WID=${wid.a}&ID=${formA}`]) {
    await b.goto(`${base}/lr.exe?page=${p}`);
    assert.ok(await refused(b), `${p} is refused`);
    assert.equal(await b.$('#rename'), null);
    assert.doesNotMatch(await bodyText(b), new RegExp(nameA));
  }
});

const anonymous = await road.freshPage();
await step('an anonymous client gets the log-in pages instead of A\'s settings and the administration', anonymous, async () => {
  for (const p of [`ManageCustomer&WID=${wid.a}`, `ManageForm&WID=${wid.a}&ID=${formA}`, 'AdminWorkSpaces']) {
    await anonymous.goto(`${base}/lr.exe?page=${p}`);
    assert.ok(await anonymous.$('input[name=Password]'), `${p} asks for a log-in`);
    assert.doesNotMatch(await bodyText(anonymous), new RegExp(spaces.a));
  }
});

await step('the personal settings page shows each user his own contact data and saves it to him', a, async () => {
  await a.goto(`${base}/lr.exe?page=PersonalSettings&WID=${wid.a}`);
  assert.equal(await a.$eval('#Mail', (e) => e.value), ann.mail);
  await fill(a, '#Tel', '03-1111');
  await fill(a, '#Memo', `${tag} 安藤のメモ`);
  await click(a, '#save-contact');
  await b.goto(`${base}/lr.exe?page=PersonalSettings&WID=${wid.b}`);
  assert.equal(await b.$eval('#Mail', (e) => e.value), bob.mail);
  assert.equal(await b.$eval('#Tel', (e) => e.value), '');
  assert.equal(await b.$eval('#Memo', (e) => e.value), '');
  assert.equal(await b.$eval('.who', (e) => e.textContent.trim()), bob.last);
  // Saved as shown: the other user's record stays his.
  await click(b, '#save-contact');
  await a.goto(`${base}/lr.exe?page=PersonalSettings&WID=${wid.a}`);
  assert.equal(await a.$eval('#Mail', (e) => e.value), ann.mail);
  assert.equal(await a.$eval('#Tel', (e) => e.value), '03-1111');
  assert.equal(await a.$eval('#Memo', (e) => e.value), `${tag} 安藤のメモ`);
  await b.goto(`${base}/lr.exe?page=PersonalSettings&WID=${wid.b}`);
  assert.equal(await b.$eval('#Mail', (e) => e.value), bob.mail);
  assert.equal(await b.$eval('#Tel', (e) => e.value), '');
});

await road.finish();
