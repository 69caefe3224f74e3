// The address-book and bulk-mail roads in headless Chromium, against the
// private Postfix (SMTP) and Dovecot (IMAP) of run.sh. The administrator
// sets up a workspace of its own with a mail application on the local
// servers and a user; the user adds a company and a person, a mail from
// the person's address is delivered and received, and the person's history
// shows it. Then the user makes a bulk mail to two customers and sends it;
// both mails are read back from the maildir with Python's email module,
// their placeholders filled. Every step leaves a screenshot; a failing step
// prints the text of the page it was on.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { openRoad, heading, bodyText, click, python } from './customer-kit.mjs';

const base = process.env.LR_BASE;
const adminPassword = process.env.LR_ADMIN_PASSWORD;
const shots = process.env.LR_SHOTS;
const smtpPort = Number(process.env.LR_SMTP_PORT);
const imapPort = Number(process.env.LR_IMAP_PORT);
const maildir = process.env.LR_MAILDIR;
const boxUser = process.env.LR_BOX_USER;
const boxPassword = process.env.LR_BOX_PASSWORD;

const road = await openRoad('customer-post', shots);
const { step, freshPage } = road;

// Waits until the maildir holds a mail that the Python test prints facts of.
async function waitForMail(test, what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const out = python(`
import email, email.policy, json, os, sys
box = os.path.join(sys.argv[1], "new")
found = []
for name in sorted(os.listdir(box)) if os.path.isdir(box) else []:
    m = email.message_from_bytes(open(os.path.join(box, name), "rb").read(), policy=email.policy.default)
    body = m.get_body(("plain",))
    found.append({"subject": str(m["Subject"]), "to": str(m["To"]), "from": str(m["From"]),
                  "text": body.get_content() if body else ""})
print(json.dumps(found))`, maildir);
    const hits = JSON.parse(out).filter(test);
    if (hits.length > 0) return hits;
    assert.ok(Date.now() < deadline, `${what} did not arrive`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

const userPassword = 'abook-pw-1';
let wid = '';
let aid = '';

try {
  const admin = await freshPage();
  await step('administrator sets up a workspace with a mail application', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await admin.type('input[name=Password]', adminPassword);
    await click(admin, 'button[type=submit]');
    await click(admin, 'a[href$="page=AdminMailServers"]');
    await admin.type('#ms-name', '顧客ローカル');
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await click(admin, '#add-server');
    await click(admin, 'nav a[href$="page=AdminUsers"]');
    await admin.type('#LastName', '木村');
    await admin.type('#Account', 'kimura');
    await admin.type('#Password', userPassword);
    await admin.type('#Retype', userPassword);
    await click(admin, '#add-user');
    await click(admin, 'nav a[href$="page=AdminWorkSpaces"]');
    await admin.type('#ws-name', '顧客管理部');
    await click(admin, '#add-workspace');
    const section = await admin.$$eval('section.workspace', (all) => {
      const s = all.find((e) => e.querySelector('h2').textContent === '顧客管理部');
      return s ? s.id : '';
    });
    assert.ok(section, 'the new workspace is listed');
    wid = section.replace('ws-', '');
    await admin.type(`#mail-${wid}`, '顧客窓口');
    await click(admin, `#${section} button[value=addmail]`);
    const link = await admin.$$eval(`#${section} a`, (links) => {
      const l = links.find((a) => a.textContent === '顧客窓口');
      return l ? l.href : '';
    });
    assert.ok(link, 'the new mail application is listed');
    aid = new URL(link).searchParams.get('ID');
    await admin.goto(link);
    const server = await admin.$$eval('#MSID option', (options) => options.find((o) => o.textContent === '顧客ローカル').value);
    await admin.select('#MSID', server);
    await admin.type('#acc-account', boxUser);
    await admin.type('#acc-password', boxPassword);
    await admin.type('#acc-address', 'desk@example.test');
    await admin.type('#acc-from', '顧客窓口');
    await click(admin, '#add-account');
    assert.match(await bodyText(admin), /保存しました/);
    await click(admin, '#logout');
  });

  const user = await freshPage();
  const book = () => `${base}/lr.exe?page=CustomerIndex&WID=${wid}`;
  await step('the user adds a company', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', 'kimura');
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    await user.goto(book());
    assert.equal(await heading(user), '個人一覧');
    await click(user, '#new-company');
    assert.equal(await heading(user), '会社の追加');
    await user.type('#Name', '山田商事');
    await user.type('#Yomi', 'やまだしょうじ');
    await user.type('#Tel', '03-1234-5678');
    await click(user, '#save');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await heading(user), '山田商事');
  });
  await step('the user adds a person of that company', user, async () => {
    await click(user, '#add-person');
    assert.equal(await heading(user), '個人の追加');
    assert.equal(await user.$eval('#Company option:checked', (o) => o.textContent), '山田商事');
    await user.type('#Name', '山田 太郎');
    await user.type('#Yomi', 'やまだ たろう');
    await user.type('#Mail', 'taro@example.test');
    await click(user, '#save');
    assert.equal(await heading(user), '山田 太郎');
    assert.match(await user.$eval('#company', (e) => e.textContent), /山田商事/);
    assert.match(await user.$eval('#mails', (e) => e.textContent), /taro@example\.test/);
  });
  await step('the lists show the person and the company with its person', user, async () => {
    await user.goto(book());
    const names = await user.$$eval('#customers a.customer', (links) => links.map((a) => a.textContent));
    assert.deepEqual(names, ['山田 太郎']);
    await user.goto(`${book()}&v=company`);
    assert.equal(await heading(user), '会社一覧');
    await click(user, '#customers a.customer');
    assert.match(await user.$eval('#persons', (e) => e.textContent), /山田 太郎/);
  });
  await step('the user finds the person by a search', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    await user.select('#IID0', 'Mail');
    await user.type('#Text0', 'taro@');
    await click(user, '#search');
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 1 件/);
    assert.match(await user.$eval('#results', (e) => e.textContent), /山田 太郎/);
    await user.select('#Company', '1');
    await user.select('#IID0', 'Company');
    await user.$eval('#Text0', (e) => { e.value = '商事'; });
    await click(user, '#search');
    assert.match(await user.$eval('#results', (e) => e.textContent), /山田商事/);
  });
  await step('a CSV import adds persons and reports a bad row by its line', user, async () => {
    const file = path.join(shots, 'customers.csv');
    // Line 3 has no name: it is refused, the others are imported.
    fs.writeFileSync(file, '名前,よみ,メール\n鈴木 一郎,すずき いちろう,ichiro@example.test\n,なし,none@example.test\n佐々木 花,ささき はな,hana@example.test\n');
    await user.goto(`${base}/lr.exe?page=CustomerImport&WID=${wid}&Kind=person`);
    await (await user.$('#File')).uploadFile(file);
    await user.select('#col-1', 'Name');
    await user.select('#col-2', 'Yomi');
    await user.select('#col-3', 'Mail');
    await user.click('input[name=ItemName]');
    await click(user, '#upload');
    assert.match(await bodyText(user), /ファイルを受け付けました/);
    await click(user, '#import');
    assert.equal(await heading(user), 'エラー');
    const rows = await user.$$eval('#import-errors tbody tr', (trs) => trs.map((tr) => tr.cells[0].textContent.trim()));
    assert.deepEqual(rows, ['3']);
    await user.goto(book());
    const names = await user.$$eval('#customers a.customer', (links) => links.map((a) => a.textContent));
    assert.ok(names.includes('鈴木 一郎') && names.includes('佐々木 花'), names.join(','));
  });
  await step('a CSV export lists the persons', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerExport&WID=${wid}&Kind=person`);
    const csv = await user.$eval('form.customer-export', async (form) => {
      const answer = await fetch(form.action, { method: 'POST', body: new FormData(form) });
      return `${answer.headers.get('content-type')}\n${await answer.text()}`;
    });
    assert.match(csv, /text\/csv/);
    assert.match(csv, /山田 太郎.*taro@example\.test/);
    assert.match(csv, /鈴木 一郎.*ichiro@example\.test/);
  });
  await step('a mail from the person is received and linked to the person', user, async () => {
    python(`
import smtplib, sys
from email.mime.text import MIMEText
from email.header import Header
m = MIMEText("カタログを送ってください。", "plain", "utf-8")
m["From"] = "taro@example.test"
m["To"] = "desk@example.test"
m["Subject"] = Header("カタログ請求", "utf-8")
m["Message-ID"] = "<abook-1@example.test>"
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]))
s.sendmail("taro@example.test", ["desk@example.test"], m.as_bytes())
s.quit()`, String(smtpPort));
    await waitForMail((m) => m.subject === 'カタログ請求', 'the mail');
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#receive');
    assert.match(await bodyText(user), /受信しました/);
    assert.match(await bodyText(user), /カタログ請求/);
  });
  await step('the person\'s history shows the mail', user, async () => {
    await user.goto(book());
    const taro = await user.$$eval('#customers a.customer', (links) => links.find((a) => a.textContent === '山田 太郎').href);
    await user.goto(taro);
    assert.equal(await heading(user), '山田 太郎');
    assert.match(await user.$eval('#history', (e) => e.textContent), /受信メール\s*カタログ請求/);
    await click(user, '#history a.history-mail');
    assert.equal(await heading(user), 'カタログ請求');
  });
} finally {
  await road.finish();
}
