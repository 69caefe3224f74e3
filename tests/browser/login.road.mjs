// How users log in, in headless Chromium: with the log-in method "pick the
// name" the log-in page lists the users, a user picks a name and logs in,
// the next log-in form has that user chosen already, and a wrong password
// is refused. The administrator sets typed accounts back at the end (also
// when a step fails): the roads after this one type their accounts.
// Every step leaves a screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, heading, bodyText, click, openRoad } from './road-kit.mjs';

const { base, adminPassword } = env;
const dataDir = path.join(process.env.LR_DIR, 'lr', 'data');

const road = await openRoad('login');
const step = road.step;

// Names of this road only, so that it shares the installation with the
// other roads.
const tag = `pl${Date.now() % 100000}`;
const users = [
  { last: `${tag}青木`, account: `${tag}aoki`, password: `${tag}-pw-a` },
  { last: `${tag}<b>森</b>`, account: `${tag}mori`, password: `${tag}-pw-m` },
];

async function setLoginMethod(page, method) {
  await page.goto(`${base}/lr.exe?page=AdminSystemSettings`);
  await page.click(`#LoginMethod${method}`);
  await click(page, '#set-login');
  assert.equal(await page.$eval(`#LoginMethod${method}`, (b) => b.checked), true);
}
// The users offered by the log-in page: their names, ids and which one is
// chosen.
function offered(page) {
  return page.$$eval('#uid option', (all) => all.filter((o) => o.value !== '')
    .map((o) => ({ name: o.textContent.trim(), id: o.value, selected: o.selected })));
}
async function pickAndLogin(page, id, password) {
  await page.goto(`${base}/lr.exe?page=Login`);
  await page.select('#uid', id);
  await page.type('input[name=Password]', password);
  await click(page, 'button[type=submit]');
}

const admin = await road.freshPage();
try {
  await step('the administrator adds two users and a workspace and lets users pick their names', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await admin.type('input[name=Password]', adminPassword);
    await click(admin, 'button[type=submit]');
    assert.equal(await heading(admin), 'システム管理');
    for (const u of users) {
      await admin.goto(`${base}/lr.exe?page=AdminUsers`);
      await admin.type('#LastName', u.last);
      await admin.type('#Account', u.account);
      await admin.type('#Password', u.password);
      await admin.type('#Retype', u.password);
      await click(admin, '#add-user');
    }
    // A workspace of its own, for the start page after a log-in.
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type('#ws-name', `${tag}ログイン部`);
    await click(admin, '#add-workspace');
    await setLoginMethod(admin, 0);
  });

  const user = await road.freshPage();
  await step('the log-in page lists the users by name and asks for no account', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    assert.equal(await heading(user), 'ログイン');
    assert.equal(await user.$('#account'), null);
    const names = (await offered(user)).map((o) => o.name);
    for (const u of users) assert.ok(names.includes(u.last), `${u.last} is offered`);
    // A name is text, never markup.
    assert.equal(await user.$('#uid b'), null);
    assert.ok((await offered(user)).every((o) => !o.selected), 'nobody is chosen before a first log-in');
  });

  let mori = '';
  await step('a user picks the name and logs in', user, async () => {
    mori = (await offered(user)).find((o) => o.name === users[1].last).id;
    await pickAndLogin(user, mori, users[1].password);
    await user.goto(`${base}/lr.exe?page=index`);
    assert.equal(await heading(user), 'ワークスペース');
    assert.equal(await user.$eval('.who', (s) => s.textContent.trim()), users[1].last);
  });

  await step('a log-out link (GET) or another site\'s form ends no session', user, async () => {
    await user.goto(`${base}/lr.exe?_System=Login&_Logout=1&page=index`);
    assert.equal(await heading(user), 'ワークスペース');
    // A form without the session's ticket, as another site would post it.
    const status = await user.evaluate(async () => (await fetch('lr.exe', {
      method: 'POST', body: new URLSearchParams({ _System: 'Login', _Logout: '1', page: 'index' }),
    })).status);
    assert.ok(status > 0);
    await user.goto(`${base}/lr.exe?page=index`);
    assert.equal(await heading(user), 'ワークスペース');
  });

  await step('after log-out the log-in form has the same user chosen', user, async () => {
    await click(user, '#logout');
    await user.goto(`${base}/lr.exe?page=Login`);
    const chosen = (await offered(user)).filter((o) => o.selected);
    assert.deepEqual(chosen.map((o) => o.id), [mori]);
  });

  await step('a wrong password for the picked name is refused', user, async () => {
    await pickAndLogin(user, mori, 'not-the-password');
    assert.match(await bodyText(user), /ログインに失敗しました/);
    await user.goto(`${base}/lr.exe?page=index`);
    assert.notEqual(await heading(user), 'ワークスペース');
  });

  await step('with typed accounts again the log-in page asks for the account', user, async () => {
    await setLoginMethod(admin, 1);
    await user.goto(`${base}/lr.exe?page=Login`);
    assert.ok(await user.$('#account'), 'the account field is back');
    assert.equal(await user.$('#uid'), null);
  });
} finally {
  // Later roads type their accounts, whatever happened above.
  await setLoginMethod(admin, 1).catch((error) => console.log(`the log-in method was not set back: ${error}`));
  // Every road reaches the program from the one client address, and
  // failed log-ins from one address lock it for a while: the wrong
  // password tried here must not use up what the later roads try.
  for (const name of ['loginfail.db', 'loginfail.db-wal', 'loginfail.db-shm'])
    fs.rmSync(path.join(dataDir, name), { force: true });
}
await road.finish();
