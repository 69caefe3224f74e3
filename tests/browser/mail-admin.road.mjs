// Showing mail safely, filing it by rules, searching it and administering
// the system, in headless Chromium against the private Postfix and Dovecot:
// a manager adds a sort filter; an HTML mail with a script and an
// attachment, a mail the filter matches and one of script-only HTML arrive
// through Postfix; the user receives them, sees the HTML sanitised (its
// script does not run) or the text part, downloads the attachment byte for
// byte (and a reply's file as a zip), and finds the filtered mail in the
// filter's folder. Then a kept search with its history, CSV export and
// totals, and the administrator's user import (a bad row named by its
// line), the system information, the tasks and the maintenance window.
// Every step leaves a screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, launchBrowser, makeRoad, heading, bodyText, click, freshPage as contextPage, python } from './road-kit.mjs';
import { linkByText, setUpMailApplication, waitForMails } from './mail-kit.mjs';

const { base, adminPassword, shots, smtpPort } = env;

const browser = await launchBrowser();
const road = makeRoad(shots, 'admin');
const step = road.step;
const freshPage = () => contextPage(browser);

// Fetches a URL inside the page (its cookies go along): status, headers
// and the body's bytes.
function fetchBytes(page, url) {
  return page.evaluate(async (u) => {
    const r = await fetch(u);
    const bytes = Array.from(new Uint8Array(await r.arrayBuffer()));
    return { status: r.status, disposition: r.headers.get('content-disposition') || '', type: r.headers.get('content-type') || '', bytes };
  }, url);
}
// The entries of a zip (name: bytes in hex), read with Python's zipfile,
// which takes the names as the archive flags them (UTF-8).
function zipEntries(bytes) {
  return JSON.parse(python(`
import io, json, sys, zipfile
z = zipfile.ZipFile(io.BytesIO(bytes.fromhex(sys.argv[1])))
print(json.dumps({n: z.read(n).hex() for n in z.namelist()}))`, Buffer.from(bytes).toString('hex')));
}
// Names of this road only, so that it shares the installation with the
// other roads.
const tag = `pm${Date.now() % 100000}`;
const account = `${tag}user`;
const userPassword = `${tag}-pw-1`;
const htmlSubject = `HTML表示の確認 ${tag}`;
const filedSubject = `請求書の送付 ${tag}`;
const scriptSubject = `スクリプトだけのHTML ${tag}`;
const attachment = Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x10, 0x80, 0x0d, 0x0a, 0x1b, 0x24, 0x42, 0x7f]);
let wid = '';
let aid = '';
let appUrl = '';

try {
  const admin = await freshPage();
  await step('administrator adds a mail server, a user, a workspace and an application', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: '管理', account, password: userPassword, appName: '表示確認' }));
  });

  const user = await freshPage();
  await step('a manager adds a sort filter into a new folder', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#rules-link');
    assert.equal(await heading(user), '自動処理ルール: 表示確認');
    await user.type('#filter-name', '請求書');
    await user.select('#filter-IID0', 'Subject');
    await user.select('#filter-Expr0', '1');
    await user.type('#filter-Text0', '請求書');
    await user.select('#SFID', 'New');
    await click(user, '#add-filter');
    const row = await user.$eval('#filters tbody', (t) => t.innerText);
    assert.match(row, /請求書/);
    assert.match(row, /件名\s*「請求書」\s*を含む/);
  });
  await step('an HTML mail with a script and an attachment, a mail for the filter and one of script only arrive', user, async () => {
    python(`
import smtplib, sys
from email.message import EmailMessage
port, html_subject, filed_subject, data, script_subject = int(sys.argv[1]), sys.argv[2], sys.argv[3], bytes.fromhex(sys.argv[4]), sys.argv[5]
m = EmailMessage()
m["From"] = "Tanaka <tanaka@example.test>"; m["To"] = "support@example.test"; m["Subject"] = html_subject
m["Message-ID"] = "<html-1@example.test>"
m.set_content("テキスト版の本文です。")
m.add_alternative('<html><body><p id="greeting">HTML版の<b>本文</b>です。</p>'
                  '<script>document.title = "script ran"; window.scriptRan = 1;</script>'
                  '<img src="x" onerror="window.scriptRan = 2"></body></html>', subtype="html")
m.add_attachment(data, maintype="application", subtype="octet-stream", filename="見積.bin")
f = EmailMessage()
f["From"] = "keiri@example.test"; f["To"] = "support@example.test"; f["Subject"] = filed_subject
f["Message-ID"] = "<filed-1@example.test>"
f.set_content("今月分の請求書をお送りします。")
o = EmailMessage()
o["From"] = "robot@example.test"; o["To"] = "support@example.test"; o["Subject"] = script_subject
o["Message-ID"] = "<script-1@example.test>"
o.set_content("スクリプトだけの HTML には、このテキストを表示します。")
o.add_alternative('<script>window.scriptRan = 3;</script>', subtype="html")
s = smtplib.SMTP("127.0.0.1", port)
s.send_message(m); s.send_message(f); s.send_message(o)
s.quit()`, String(smtpPort), htmlSubject, filedSubject, attachment.toString('hex'), scriptSubject);
    // Both are in the mailbox once Dovecot lists them over IMAP.
    await waitForMails(3, tag);
  });
  await step('the user receives; the filter files one mail in its folder', user, async () => {
    appUrl = `${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`;
    await user.goto(appUrl);
    await click(user, '#receive');
    assert.match(await bodyText(user), /受信しました/);
    await user.goto(`${appUrl}&v=all`);
    const all = await user.$$eval('a.subject', (links) => links.map((a) => a.textContent));
    assert.ok([htmlSubject, filedSubject, scriptSubject].every((x) => all.includes(x)), all.join(', '));
    const folder = await linkByText(user, 'section.folders', '請求書');
    assert.ok(folder, 'the filter made its folder');
    await user.goto(folder);
    assert.match(await heading(user), /請求書/);
    const filed = await user.$$eval('a.subject', (links) => links.map((a) => a.textContent));
    assert.deepEqual(filed, [filedSubject]);
  });
  await step('the HTML mail shows sanitised, its script does not run', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    const link = await linkByText(user, 'table', htmlSubject);
    await user.goto(link);
    assert.equal(await heading(user), htmlSubject);
    assert.match(await user.$eval('#html-body', (e) => e.textContent), /HTML版の本文です/);
    assert.equal(await user.$eval('#html-body b', (e) => e.textContent), '本文');
    assert.equal(await user.$$eval('#html-body script, #html-body [onerror]', (all) => all.length), 0);
    assert.equal(await user.evaluate(() => window.scriptRan), undefined);
    assert.notEqual(await user.title(), 'script ran');
    assert.equal(await user.$('#body'), null);
    // HTML the sanitiser leaves nothing of shows the text part instead.
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', scriptSubject));
    assert.match(await user.$eval('#body', (e) => e.textContent), /このテキストを表示します/);
    assert.equal(await user.$('#html-body'), null);
    assert.equal(await user.evaluate(() => window.scriptRan), undefined);
  });
  await step('the attachment downloads with its bytes unchanged', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', htmlSubject));
    const names = await user.$$eval('#attachments a.attachment', (links) => links.map((a) => a.textContent));
    assert.deepEqual(names, ['見積.bin']);
    const href = await user.$eval('#attachments a.attachment', (a) => a.href);
    const got = await fetchBytes(user, href);
    assert.equal(got.status, 200);
    assert.match(got.disposition, /^attachment;/);
    assert.match(got.disposition, /filename\*=UTF-8''%E8%A6%8B%E7%A9%8D\.bin/);
    assert.deepEqual(got.bytes, Array.from(attachment));
    // All attachments as one zip.
    const zip = await fetchBytes(user, await user.$eval('#download-all', (a) => a.href));
    assert.equal(zip.status, 200);
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(entries, { '見積.bin': attachment.toString('hex') });
  });
  await step('a search by keyword finds both mails and is kept in the history', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`);
    await user.type('#Keyword', tag);
    await click(user, '#search');
    const rows = await user.$$eval('#results a', (links) => links.map((a) => a.textContent).sort());
    assert.deepEqual(rows, [htmlSubject, filedSubject, scriptSubject].sort());
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 3 件/);
    // A span that ends before the mails came finds nothing.
    await user.select('#search-Span', '6');
    await user.type('#search-SetDate', '2001/1/1');
    await user.type('#search-EndDate', '2001-12-31');
    await click(user, '#search');
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 0 件/);
    // The first search runs again from the history.
    const again = await user.$$eval('#histories button', (buttons, t) => {
      const b = buttons.find((e) => e.textContent.includes(t) && !e.textContent.includes('〜'));
      return b ? b.id : '';
    }, tag);
    assert.ok(again, 'the search is in the history');
    assert.match(await user.$eval('#histories', (e) => e.textContent), /2001\/1\/1 〜 2001\/12\/31/);
    await click(user, `#${again}`);
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 3 件/);
  });
  await step('the results export as CSV with the chosen columns', user, async () => {
    const csv = await user.$eval('#export-form', async (form) => {
      const r = await fetch(form.action, { method: 'POST', body: new URLSearchParams(new FormData(form)) });
      return { status: r.status, type: r.headers.get('content-type') || '', bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
    });
    assert.equal(csv.status, 200);
    assert.match(csv.type, /text\/csv/);
    const text = python(`
import csv, io, sys
data = bytes.fromhex(sys.argv[1])
for enc in ("utf-8", "cp932"):
    try:
        text = data.decode(enc); break
    except UnicodeDecodeError:
        pass
rows = list(csv.reader(io.StringIO(text)))
print(len(rows[0])); print(sum(1 for r in rows if any(sys.argv[2] in c for c in r)))
print("|".join(r[2] for r in rows))`, Buffer.from(csv.bytes).toString('hex'), tag);
    const [columns, matching, subjects] = text.trim().split('\n');
    // The date and time of a mail are two columns.
    assert.equal(columns, '4', text);
    assert.equal(matching, '3', text);
    assert.ok(subjects.includes(htmlSubject) && subjects.includes(filedSubject), subjects);
  });
  await step('a link that names a search (GET) runs none and keeps none', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}&go=1&Keyword=linked-${tag}`);
    assert.equal(await user.$('#total'), null);
    assert.doesNotMatch(await user.$eval('#histories', (e) => e.textContent), /linked-/);
  });
  await step('the totals count the unfinished mails over the report span', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`);
    await user.select('#report-Span', '6');
    await user.type('#report-SetDate', '2020/1/1');
    await user.type('#report-EndDate', '2099/12/31');
    await click(user, '#save-span');
    assert.match(await bodyText(user), /集計期間を保存しました/);
    assert.equal(await user.$eval('#report-SetDate', (e) => e.value), '2020/1/1');
    // The user takes one mail: it counts as the user's unfinished mail.
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', htmlSubject));
    await click(user, '#take');
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`);
    await click(user, '#total-inbox');
    const rows = await user.$$eval('#totals tbody tr', (all) => all.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['管理 1']);
    assert.equal(await user.$eval('#totals-sum', (e) => e.textContent.trim()), '1');
  });

  await step('a reply with an attachment; the sent mail downloads its files as a zip', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', htmlSubject));
    await click(user, '#reply');
    const file = path.join(shots, `${tag}-reply.bin`);
    fs.writeFileSync(file, attachment);
    await (await user.$('#File')).uploadFile(file);
    await click(user, '#attach');
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
    await user.goto(`${appUrl}&v=all`);
    await user.goto(await linkByText(user, 'table', `Re: ${htmlSubject}`));
    assert.deepEqual(await user.$$eval('#attachments li', (items) => items.map((i) => i.textContent.trim())), [`${tag}-reply.bin`]);
    const zip = await fetchBytes(user, await user.$eval('#download-all', (a) => a.href));
    assert.equal(zip.status, 200);
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(entries, { [`${tag}-reply.bin`]: attachment.toString('hex') });
  });

  await step('users import from CSV; the bad row is named by its line', admin, async () => {
    const file = path.join(shots, `${tag}-users.csv`);
    fs.writeFileSync(file, [
      'UID,姓,名,アカウント,メール,電話,パスワード,グループ',
      `,鈴木,一郎,${tag}a,a@example.test,,pw-${tag}-a,${tag}営業`,
      `,重複,太郎,${account},dup@example.test,,pw-${tag}-x,`,
      `,高橋,花子,${tag}b,b@example.test,,pw-${tag}-b,${tag}営業`,
    ].join('\r\n') + '\r\n');
    async function importFile(name, lines) {
      const file = path.join(shots, `${tag}-${name}.csv`);
      fs.writeFileSync(file, ['UID,姓,名,アカウント,メール,電話,パスワード,グループ', ...lines].join('\r\n') + '\r\n');
      await admin.goto(`${base}/lr.exe?page=AdminUserImport`);
      await (await admin.$('#File')).uploadFile(file);
      await click(admin, '#upload');
      await admin.click('#ItemName');
      await click(admin, '#run-import');
    }
    const good = [`,鈴木,一郎,${tag}a,a@example.test,,pw-${tag}-a,${tag}営業`, `,高橋,花子,${tag}b,b@example.test,,pw-${tag}-b,${tag}営業`];
    await importFile('users-bad', [good[0], `,重複,太郎,${account},dup@example.test,,pw-${tag}-x,`, good[1]]);
    assert.equal(await heading(admin), 'エラー');
    assert.match(await bodyText(admin), /エラーコード: 22903/);
    const errors = await admin.$$eval('#import-errors tbody tr', (rows) => rows.map((r) => r.innerText));
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^3\s+22019\s+このアカウントはすでに使われています/);
    // The file put right imports whole.
    await importFile('users', good);
    assert.match(await admin.$eval('#import-result', (e) => e.textContent), /2 件を登録しました/);
    await admin.goto(`${base}/lr.exe?page=AdminUsers`);
    const users = await admin.$eval('#users', (t) => t.innerText);
    assert.match(users, new RegExp(`${tag}a`));
    assert.match(users, new RegExp(`${tag}b`));
    await admin.goto(`${base}/lr.exe?page=AdminGroups`);
    const groups = await admin.$$eval('input[type=text]', (inputs) => inputs.map((i) => i.value));
    assert.ok(groups.includes(`${tag}営業`), groups.join(', '));
  });
  await step('the system information report and the database check time', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminMaintenance`);
    const href = await admin.$eval('#system-report', (a) => a.href);
    const report = await fetchBytes(admin, href);
    const text = Buffer.from(report.bytes).toString('utf8');
    assert.match(report.disposition, /attachment/);
    assert.match(text, /ServerOS: /);
    assert.match(text, /WorkSpace Count: \d+/);
    assert.match(text, new RegExp(`Mail${aid} Received Data Count: [3-9]`));
    await admin.click('input[name=Check]');
    await admin.type('#CheckTime', '3:30');
    await click(admin, '#save-check');
    assert.match(await admin.$eval('#check-state', (e) => e.textContent), /毎日 3:30 に/);
  });
  await step('tasks: an archive is queued and cancelled, unused folders queued for removal', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminTasks`);
    await admin.select('#archive-WID', wid);
    await admin.type('#archive-SetDate', '2020/3/31');
    await admin.type('#archive-Start', '2:00');
    await click(admin, '#add-archive');
    const queued = await admin.$eval('#archive-tasks tbody', (t) => t.innerText);
    assert.match(queued, new RegExp(`${tag}部`));
    assert.match(queued, /2020\/3\/31 以前/);
    assert.match(queued, /待機中/);
    await click(admin, '#archive-tasks button[value=cancelarchive]');
    assert.equal(await admin.$eval('#archive-tasks tbody', (t) => t.innerText.trim()), '');
    if (await admin.$('#add-remove-files')) await click(admin, '#add-remove-files');
    assert.match(await admin.$eval('#remove-files-state', (e) => e.textContent), /登録済み/);
  });
  let maintenance = false;
  await step('the maintenance window stops users and the administrator clears it', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminMaintenance`);
    await admin.select('#SetHour', '0');
    await admin.$eval('#SetMinute', (e) => { e.value = '0'; });
    await admin.select('#EndHour', '23');
    await admin.$eval('#EndMinute', (e) => { e.value = '59'; });
    await admin.type('#Text', `${tag} 点検中です`);
    await click(admin, '#set-window');
    maintenance = true;
    assert.match(await admin.$eval('#window-state', (e) => e.textContent), /0 時 0 分 から 23 時 59 分 まで/);
    await user.goto(appUrl);
    assert.equal(await heading(user), 'メンテナンス中');
    assert.match(await bodyText(user), new RegExp(`${tag} 点検中です`));
    await admin.goto(`${base}/lr.exe?page=SystemAdmin`);
    assert.equal(await heading(admin), 'メンテナンス中');
    await admin.type('#clear-password', adminPassword);
    await click(admin, '#clear-maintenance');
    maintenance = false;
    assert.equal(await heading(admin), 'システム管理');
    await user.goto(appUrl);
    assert.equal(await heading(user), '未処理');
  });
  if (maintenance) {
    // Later roads share the installation: never leave the window set.
    const clean = await freshPage();
    await clean.goto(`${base}/lr.exe?page=Login`).catch(() => {});
    await clean.evaluate((password) => fetch('lr.exe', {
      method: 'POST',
      body: new URLSearchParams({ page: 'SystemMaintenanceClear', _System: 'Admin', Password: password, Submit: '1' }),
    }), adminPassword).catch(() => {});
  }
} finally {
  await browser.close();
}
if (road.failed > 0) {
  console.log(`${road.failed} step(s) failed; screenshots in ${shots}`);
  process.exit(1);
}
console.log(`all steps of the mail display and administration road passed; screenshots in ${shots}`);
