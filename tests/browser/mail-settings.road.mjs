// A mail application's settings and list actions, in headless Chromium
// against the private Postfix and Dovecot: a manager changes a receive
// account, renames and deletes folders, sets a divider and a marker line
// that show in the mail list, finishes two ticked mails at once, moves one
// into a folder, empties the trash, and reads the received and sent
// counts of a period day by day. Every step leaves a screenshot; a failing
// step prints its page's text.
import assert from 'node:assert/strict';
import { env, launchBrowser, makeRoad, heading, bodyText, click, freshPage as contextPage, python } from './road-kit.mjs';
import { linkByText, setUpMailApplication, waitForMails } from './mail-kit.mjs';

const { base, shots, smtpPort } = env;

const browser = await launchBrowser();
const road = makeRoad(shots, 'settings');
const step = road.step;
const freshPage = () => contextPage(browser);

// The rows of the mail list as text, in list order.
const listRows = (page) => page.$$eval('table.mails tbody tr', (all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
// Ticks the mails of the list whose subjects are given.
async function tick(page, subjects) {
  const done = await page.$$eval('table.mails tbody tr', (rows, wanted) => {
    let n = 0;
    for (const r of rows) {
      const a = r.querySelector('a.subject');
      if (a && wanted.includes(a.textContent.trim())) {
        r.querySelector('input[name=MID]').checked = true;
        n++;
      }
    }
    return n;
  }, subjects);
  assert.equal(done, subjects.length, `ticked ${done} of ${subjects.join(', ')}`);
}

// Names of this road only, so that it shares the installation with the
// other roads.
const tag = `ms${Date.now() % 100000}`;
const account = `${tag}user`;
const userPassword = `${tag}-pw-1`;
const newA = `新着その一 ${tag}`;
const newB = `新着その二 ${tag}`;
const newC = `新着その三 ${tag}`;
const old = `一月の問い合わせ ${tag}`;
let wid = '';
let aid = '';
let appUrl = '';
let settingsUrl = '';

try {
  const admin = await freshPage();
  await step('administrator sets up a workspace, an application, its account and a user', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: '設定', account, password: userPassword, appName: '設定確認' }));
    appUrl = `${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`;
    settingsUrl = `WID=${wid}&ID=${aid}&BS=${aid}`;
  });

  const user = await freshPage();
  await step('the manager changes the receive account; its log-in is checked with the kept password', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    await user.goto(appUrl);
    await click(user, '#settings-link');
    await click(user, 'a.modify-account');
    assert.equal(await heading(user), '受信アカウントの変更');
    assert.equal(await user.$eval('#acc-address', (e) => e.value), 'support@example.test');
    await user.$eval('#acc-address', (e) => { e.value = 'desk@example.test'; });
    await user.type('#acc-from', 'サポート窓口');
    await click(user, '#save-account');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await user.$eval('#acc-from', (e) => e.value), 'サポート窓口');
    await user.goto(`${base}/lr.exe?page=AdminMail&${settingsUrl}`);
    assert.match(await bodyText(user), /desk@example\.test/);
  });

  await step('folders are added, one renamed and one deleted', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMail&${settingsUrl}`);
    await click(user, '#folders-link');
    for (const name of ['仮置き', '不要']) {
      await user.type('#add-name', name);
      await click(user, '#add-folder');
      assert.match(await bodyText(user), /追加しました/);
    }
    const pick = async (select, name) => {
      const value = await user.$$eval(`${select} option`, (options, n) => options.find((o) => o.textContent.trim() === n).value, name);
      await user.select(select, value);
    };
    await pick('#pick-FID', '仮置き');
    await click(user, '#pick-folder');
    assert.equal(await user.$eval('#mod-name', (e) => e.value), '仮置き');
    await user.$eval('#mod-name', (e) => { e.value = '保管'; });
    await click(user, '#modify-folder');
    assert.match(await bodyText(user), /保存しました/);
    await pick('#del-FID', '不要');
    await click(user, '#delete-folder');
    const tree = await user.$eval('#folder-tree', (e) => e.innerText);
    assert.match(tree, /保管/);
    assert.doesNotMatch(tree, /仮置き|不要/);
  });

  await step('the folder table leads to ordering, renaming and deleting a folder', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailFolders&${settingsUrl}`);
    await user.type('#add-name', '親');
    await click(user, '#add-folder');
    const parent = await user.$$eval('#add-PID option', (options) => options.find((o) => o.textContent.trim() === '親').value);
    for (const name of ['子A', '子B']) {
      await user.select('#add-PID', parent);
      await user.type('#add-name', name);
      await click(user, '#add-folder');
    }
    // The links of the folder table, as the settings page shows them.
    const rowLink = async (folder, label) => {
      await user.goto(`${base}/lr.exe?page=AdminMailFolders&${settingsUrl}`);
      const href = await user.$$eval('#folder-manage tr', (rows, f, l) => {
        const row = rows.find((r) => r.cells[0].textContent.trim() === f);
        const a = row && [...row.querySelectorAll('a')].find((x) => x.textContent.includes(l));
        return a ? a.getAttribute('href') : '';
      }, folder, label);
      assert.ok(href, `${label} of ${folder}`);
      await user.goto(new URL(href, `${base}/lr.exe`).href);
    };
    await rowLink('親', '順番変更');
    assert.equal(await heading(user), 'フォルダの順番変更');
    const names = () => user.$$eval('#subfolders .name', (all) => all.map((e) => e.textContent.trim()));
    assert.deepEqual(await names(), ['子A', '子B']);
    await click(user, '#subfolders li:first-child button.to-last');
    assert.deepEqual(await names(), ['子B', '子A']);
    await rowLink('子B', '変更する');
    assert.equal(await user.$eval('#mod-name', (e) => e.value), '子B');
    await user.$eval('#mod-name', (e) => { e.value = '子C'; });
    await click(user, '#modify-folder');
    assert.match(await bodyText(user), /保存しました/);
    await rowLink('親', '削除する');
    assert.match(await bodyText(user), /親/);
    await click(user, '#delete-folder');
    assert.match(await bodyText(user), /削除しました/);
    await click(user, '#back-folders');
    const tree = await user.$eval('#folder-tree', (e) => e.innerText);
    assert.doesNotMatch(tree, /親|子A|子C/);
  });

  await step('common settings, the receive log and a notice layout are kept', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailCommon&${settingsUrl}`);
    assert.equal(await user.$eval('#cc-quot', (e) => e.value), '> ');
    assert.equal(await user.$eval('#cc-garbages', (e) => e.value), '7');
    await user.$eval('#cc-quot', (e) => { e.value = '| '; });
    await user.type('#cc-bcc', 'archive@example.test');
    await click(user, '#save-common');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await user.$eval('#cc-quot', (e) => e.value), '| ');
    assert.equal(await user.$eval('#cc-bcc', (e) => e.value), 'archive@example.test');
    assert.equal(await user.$eval('#cc-garbages', (e) => e.value), '7');
    await user.click('#log');
    await click(user, '#save-log');
    assert.equal(await user.$eval('#log', (e) => e.checked), true);
    await click(user, '#notice-link');
    await user.type('#assigned-name', '担当のお知らせ');
    await user.click('input[name=Data]');
    await click(user, '#save-assigned');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await user.$eval('#assigned-name', (e) => e.value), '担当のお知らせ');
    const data = await user.$$eval('input[name=Data]', (all) => all.map((e) => e.checked));
    assert.deepEqual(data, [true, false, false]);
  });

  await step('three new mails and one of January arrive and are received', user, async () => {
    python(`
import smtplib, sys
from email.message import EmailMessage
port, old = int(sys.argv[1]), sys.argv[2]
s = smtplib.SMTP("127.0.0.1", port)
for i, subject in enumerate(sys.argv[3:]):
    m = EmailMessage()
    m["From"] = "customer@example.test"; m["To"] = "support@example.test"; m["Subject"] = subject
    m["Message-ID"] = "<settings-%d-%s@example.test>" % (i, sys.argv[2].encode().hex()[:12])
    m.set_content("お問い合わせです。")
    s.send_message(m)
m = EmailMessage()
m["From"] = "customer@example.test"; m["To"] = "support@example.test"; m["Subject"] = old
m["Date"] = "Mon, 05 Jan 2026 10:00:00 +0900"
m.set_content("一月のお問い合わせです。")
s.send_message(m)
s.quit()`, String(smtpPort), old, newA, newB, newC);
    await waitForMails(4, tag);
    await user.goto(appUrl);
    await click(user, '#receive');
    assert.match(await bodyText(user), /受信しました/);
    await user.goto(`${appUrl}&v=all`);
    const rows = (await listRows(user)).join('\n');
    for (const s of [newA, newB, newC, old]) assert.ok(rows.includes(s), `${s} in\n${rows}`);
  });

  await step('a divider at a date and a marker line stand between the new mails and the old one', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailView&${settingsUrl}`);
    await user.type('#dv-name', '二月より前');
    await user.select('#dv-position', 'Date');
    await user.type('#dv-date', '2026/2/1');
    await user.type('#dv-message', 'ここから古いメール');
    await click(user, '#add-divider');
    assert.match(await user.$eval('#dividers', (e) => e.innerText), /二月より前[\s\S]*2026\/2\/1/);
    await user.type('#line-message', 'ここまで確認済み');
    await user.type('#line-date', '2026/1/20');
    await user.type('#line-time', '12:00');
    await click(user, '#save-lines');
    assert.equal(await user.$eval('#line-message', (e) => e.value), 'ここまで確認済み');
    await user.goto(`${appUrl}&v=all`);
    const rows = await listRows(user);
    const at = (text) => rows.findIndex((r) => r.includes(text));
    assert.ok(at('二月より前') >= 0 && at('ここまで確認済み') >= 0, rows.join('\n'));
    assert.ok(at(newA) < at('二月より前') && at('二月より前') < at('ここまで確認済み') && at('ここまで確認済み') < at(old), rows.join('\n'));
    assert.match(rows[at('二月より前')], /ここから古いメール/);
  });

  await step('two ticked mails are finished at once', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await tick(user, [newA, newB]);
    await user.select('#bulk-Status', '-2');
    await click(user, '#bulk-save');
    assert.match(await bodyText(user), /選択したメールを変更しました/);
    const rows = await listRows(user);
    for (const s of [newA, newB]) assert.match(rows.find((r) => r.includes(s)), /完了/);
    assert.doesNotMatch(rows.find((r) => r.includes(newC)), /完了/);
    // The unhandled view no longer lists them.
    await user.goto(`${appUrl}&v=inbox`);
    const inbox = (await listRows(user)).join('\n');
    assert.ok(!inbox.includes(newA) && !inbox.includes(newB) && inbox.includes(newC), inbox);
  });

  await step('a ticked mail moves into the renamed folder', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await tick(user, [old]);
    const folder = await user.$$eval('#bulk-SFID option', (options) => options.find((o) => o.textContent.trim() === '保管').value);
    await user.select('#bulk-SFID', folder);
    await click(user, '#bulk-move');
    await user.goto(await linkByText(user, 'section.folders', '保管'));
    assert.match(await heading(user), /保管/);
    assert.deepEqual(await user.$$eval('a.subject', (links) => links.map((a) => a.textContent)), [old]);
  });

  await step('the received and sent counts of a period show day by day', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`);
    await user.select('#report-Span', '6');
    await user.type('#report-SetDate', '2026/1/4');
    await user.type('#report-EndDate', '2026/1/6');
    await click(user, '#save-span');
    assert.match(await bodyText(user), /集計期間を保存しました/);
    const rows = await user.$$eval('#day-counts tbody tr', (all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['2026/1/4 0 0', '2026/1/5 1 0', '2026/1/6 0 0']);
    assert.equal(await user.$eval('#received-sum', (e) => e.textContent.trim()), '1');
    assert.equal(await user.$eval('#sent-sum', (e) => e.textContent.trim()), '0');
  });

  await step('a mail is finished from its own page', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', newC));
    await click(user, '#finish');
    assert.match(await user.$eval('#status', (e) => e.textContent), /完了/);
    assert.equal(await user.$('#finish'), null);
  });

  await step('a mail goes to the trash and the trash is emptied', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await tick(user, [newC]);
    await click(user, 'button[value=trash]');
    await user.goto(`${appUrl}&v=trash`);
    assert.ok((await listRows(user)).some((r) => r.includes(newC)));
    await click(user, '#empty-trash');
    assert.match(await bodyText(user), /メールはありません/);
    await user.goto(`${appUrl}&v=all`);
    assert.ok(!(await listRows(user)).some((r) => r.includes(newC)));
  });
} finally {
  await browser.close();
}
if (road.failed > 0) {
  console.log(`${road.failed} step(s) failed; screenshots in ${shots}`);
  process.exit(1);
}
console.log(`all steps of the mail settings road passed; screenshots in ${shots}`);
