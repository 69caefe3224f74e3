// A mail application whose work index database is damaged, in headless
// Chromium: its mail list shows the damaged-database page naming the
// application and what the administrator can do, while the user stays
// logged in and another mail application of the same workspace lists its
// mails as before. The sound file comes back and the list opens again.
// Every step leaves a screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, bodyText, click, openRoad } from './road-kit.mjs';
import { linkByText, setUpMailApplication } from './mail-kit.mjs';

const { base } = env;
const road = await openRoad('damaged-mail');
const step = road.step;

const tag = `dm${Date.now() % 100000}`;
const account = `${tag}user`;
const password = `${tag}-pw-1`;
const names = { damaged: `${tag}窓口`, other: `${tag}営業` };
let wid = '';
const aid = { damaged: '', other: '' };
const list = (key) => `${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid[key]}`;
const workIndex = () => path.join(process.env.LR_DIR, 'lr', 'data', `mail${aid.damaged}`, 'mworkindex.odbx');
let sound = null;

const admin = await road.freshPage();
await step('the administrator sets up a workspace with two mail applications', admin, async () => {
  ({ wid, aid: aid.damaged } = await setUpMailApplication(admin, { tag, lastName: '破損', account, password, appName: names.damaged }));
  await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
  await admin.type(`#mail-${wid}`, names.other);
  await click(admin, `#ws-${wid} button[value=addmail]`);
  const link = await linkByText(admin, `#ws-${wid}`, names.other);
  assert.ok(link, 'the second application is listed');
  aid.other = new URL(link).searchParams.get('ID');
});

const user = await road.freshPage();
await step('the user logs in and opens both mail lists', user, async () => {
  await user.goto(`${base}/lr.exe?page=Login`);
  await user.type('input[name=_Account]', account);
  await user.type('input[name=Password]', password);
  await click(user, 'button[type=submit]');
  for (const key of ['damaged', 'other']) {
    await user.goto(list(key));
    assert.equal(await user.title(), `${names[key]} - lr`);
  }
});

await step('with its work index damaged the application\'s list names it and says what to do', user, async () => {
  sound = fs.readFileSync(workIndex());
  const damaged = Buffer.from(sound);
  damaged.fill(0, 0, 100);
  fs.writeFileSync(workIndex(), damaged);
  await user.goto(list('damaged'));
  const text = await bodyText(user);
  assert.match(text, /データベースの破損/);
  assert.match(text, new RegExp(`「${names.damaged}」`));
  assert.match(text, /システム管理者に連絡してください/);
  assert.match(text, /ほかのアプリケーション/);
});

await step('the other application still lists its mails for the same session', user, async () => {
  await user.goto(list('other'));
  assert.equal(await user.title(), `${names.other} - lr`);
  assert.doesNotMatch(await bodyText(user), /データベースの破損|ログイン/);
});

await step('the sound file back, the application opens again', user, async () => {
  fs.writeFileSync(workIndex(), sound);
  await user.goto(list('damaged'));
  assert.equal(await user.title(), `${names.damaged} - lr`);
});

await road.finish();
