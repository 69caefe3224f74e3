// The log-in form on the cloud service (the server setting IsCloud), in
// headless Chromium: a user added before the installation ran there logs
// in with the same password, and again afterwards; a wrong password is
// refused; the log-in page offers no administrator log-in, which the cloud
// service does not have. The road turns the setting on for its own steps
// only and puts the configuration back for the roads after it (also when a
// step fails). Every step leaves a screenshot; a failing step prints the
// text of its page.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { openRoad, env, heading, bodyText, logInAdmin, addUser, addManagedWorkspace, logIn } from './road-kit.mjs';

const ini = path.join(process.env.LR_DIR, 'lr.ini');
const iniBefore = fs.readFileSync(ini);
const tag = Date.now().toString(36);
const user = { last: '雲井', account: `cl${tag}`, password: `cl-pw-${tag}` };

const road = await openRoad('cloud-login');
const { step, freshPage } = road;
try {
  const admin = await freshPage();
  await step('administrator adds a user with a workspace before the switch to the cloud service', admin, async () => {
    await logInAdmin(admin);
    await addUser(admin, user);
    await addManagedWorkspace(admin, `雲${tag}`, user.account);
    fs.writeFileSync(ini, Buffer.concat([iniBefore, Buffer.from('IsCloud=1\r\n')]));
  });
  for (const time of ['first', 'second']) {
    const page = await freshPage();
    await step(`the user logs in on the cloud service with the same password (${time} time)`, page, async () => {
      await page.goto(`${env.base}/lr.exe?page=Login`);
      assert.equal(await page.$('#admin-login'), null, 'no administrator log-in');
      await logIn(page, user);
      assert.notEqual(await heading(page), 'エラー', await bodyText(page));
      assert.match(await bodyText(page), /雲井\nログアウト/, 'logged in as the user');
    });
  }
  const stranger = await freshPage();
  await step('a wrong password is refused', stranger, async () => {
    await logIn(stranger, { ...user, password: 'wrong-password' });
    assert.equal(await heading(stranger), 'エラー');
    assert.match(await bodyText(stranger), /10101/);
  });
} finally {
  fs.writeFileSync(ini, iniBefore);
  await road.finish();
}
