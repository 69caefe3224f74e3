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
import { openRoad, heading, bodyText, click, python } from './road-kit.mjs';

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
async function waitForMail(test, what, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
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

// Sends a mail to the desk's address over SMTP and waits until it lies in
// the mailbox.
async function deliver(from, sender, subject, text, id) {
  python(`
import smtplib, sys
from email.mime.text import MIMEText
from email.header import Header
m = MIMEText(sys.argv[5], "plain", "utf-8")
m["From"] = sys.argv[2]
m["To"] = "desk@example.test"
m["Subject"] = Header(sys.argv[4], "utf-8")
m["Message-ID"] = "<%s@example.test>" % sys.argv[6]
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]))
s.sendmail(sys.argv[3], ["desk@example.test"], m.as_bytes())
s.quit()`, String(smtpPort), from, sender, subject, text, id);
  await waitForMail((m) => m.subject === subject, 'the mail');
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
    assert.match(await bodyText(admin), /受信アカウントを追加しました/);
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
    await user.type('#section-name', '営業課');
    await click(user, '#add-section');
    assert.match(await user.$eval('#sections', (e) => e.innerHTML), /営業課/);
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
  await step('a person is put in a group and found by a stored search', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerGroups&WID=${wid}`);
    await user.type('#group-person', '重要顧客');
    await click(user, '#add-group-person');
    assert.match(await user.$eval('#groups-person', (e) => e.innerHTML), /重要顧客/);
    await user.goto(`${base}/lr.exe?page=CustomerGroups&WID=${wid}`);
    assert.match(await user.$eval('#groups-person', (e) => e.innerHTML), /重要顧客/, 'kept');
    await user.goto(book());
    await click(user, '#customers a.customer');
    await click(user, '#edit');
    const group = await user.$$eval('#SCGID option', (options) => options.find((o) => o.textContent === '重要顧客').value);
    await user.select('#SCGID', group);
    const section = await user.$$eval('#SectionID option', (options) => options.find((o) => o.textContent === '営業課').value);
    await user.select('#SectionID', section);
    await click(user, '#save');
    assert.match(await user.$eval('#group', (e) => e.textContent), /重要顧客/);
    assert.equal(await user.$eval('#section', (e) => e.textContent), '営業課');
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    await user.type('#Text0', '山田');
    await user.type('#QueryName', '山田さん');
    await click(user, '#save-query');
    assert.match(await user.$eval('#results', (e) => e.textContent), /山田 太郎/);
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    await click(user, 'button.query');
    assert.match(await user.$eval('#results', (e) => e.textContent), /山田 太郎/);
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 1 件/);
  });
  await step('buttons, selects and file inputs share one look', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerImport&WID=${wid}&Kind=person`);
    const looks = await user.evaluate(() => {
      const look = (element, pseudo) => {
        const s = getComputedStyle(element, pseudo);
        return { font: s.fontFamily, size: s.fontSize, color: s.color, border: s.borderTopColor,
          width: s.borderTopWidth, radius: s.borderTopLeftRadius };
      };
      return { button: look(document.querySelector('main button')), select: look(document.querySelector('main select')),
        file: look(document.querySelector('main input[type=file]'), '::file-selector-button'),
        plain: look(document.body) };
    });
    assert.deepEqual(looks.select, looks.button);
    assert.deepEqual(looks.file, looks.button);
    // Not the browser's own controls: a border and corners of the sheet's.
    assert.notEqual(looks.button.radius, '0px');
    assert.equal(looks.button.font, looks.plain.font);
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
      return `${answer.headers.get('content-type')}\n${answer.headers.get('content-disposition')}\n${await answer.text()}`;
    });
    assert.match(csv, /^text\/csv/);
    // Chromium saves a download without a name under the page's name (lr.exe).
    assert.match(csv, /attachment; filename="persons\.csv"; filename\*=UTF-8''persons\.csv/);
    assert.doesNotMatch(csv, /Content-Disposition/);
    assert.match(csv, /山田 太郎.*taro@example\.test/);
    assert.match(csv, /鈴木 一郎.*ichiro@example\.test/);
  });
  await step('a mail from the person is received and linked to the person', user, async () => {
    await deliver('taro@example.test', 'taro@example.test', 'カタログ請求', 'カタログを送ってください。', 'abook-1');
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
    // The mail links back to the person.
    await click(user, '#mail-customers a');
    assert.equal(await heading(user), '山田 太郎');
  });

  await step('a person added in the address book has her earlier mail in her history', user, async () => {
    await deliver('Mika <mika@example.org>', 'mika@example.org', '見積依頼', '見積もりをお願いします。', 'abook-2');
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#receive');
    const mail = await user.$$eval('a.subject', (links) => links.find((a) => a.textContent === '見積依頼').href);
    await user.goto(mail);
    assert.ok(await user.$('#sender-customer'), 'an unknown sender is offered to the address book');
    // The address book leads back to the mail application.
    await user.goto(book());
    await click(user, `nav a.to-mail[href$="BS=${aid}"]`);
    assert.equal(new URL(user.url()).searchParams.get('BS'), aid);
    await user.goto(book());
    await click(user, '#new-person');
    await user.type('#Name', '中村 美香');
    await user.type('#Mail', 'mika@example.org');
    await click(user, '#save');
    assert.equal(await heading(user), '中村 美香');
    assert.match(await user.$eval('#history', (e) => e.textContent), /見積依頼/);
    // Her earlier mail names her now and no longer offers her sender to the
    // address book.
    await user.goto(mail);
    assert.equal(await user.$('#sender-customer'), null, 'the sender is still offered to the address book');
    assert.match(await user.$eval('#mail-customers', (e) => e.textContent), /中村 美香/);
  });

  // The bulk-mail road: the two imported persons get one mail each.
  let pcid = '';
  await step('the user drafts a bulk mail with placeholders', user, async () => {
    await user.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    assert.equal(await heading(user), '一斉配信');
    await click(user, '#new-post');
    assert.equal(await heading(user), '一斉配信の作成');
    await user.type('#Subject', '新製品のご案内');
    await user.type('#Data', '%Customer% 様\n新製品のカタログをお送りします。\n');
    await user.select('#IID0', 'Mail');
    await user.type('#Text0', 'example.test');
    await click(user, '#save');
    assert.match(await bodyText(user), /配信先は 3 件です/);
    // The saved condition is shown again, ready to be changed.
    assert.equal(await user.$eval('#IID0', (e) => e.value), 'Mail');
    assert.equal(await user.$eval('#Text0', (e) => e.value), 'example.test');
    assert.match(await user.$eval('#condition', (e) => e.textContent), /メールアドレス が「example\.test」を含む/);
  });
  await step('the user removes one target and confirms', user, async () => {
    const taroBox = await user.$$eval('#targets tbody tr', (rows) =>
      rows.find((r) => r.textContent.includes('山田 太郎')).querySelector('input').value);
    await user.click(`#targets input[value="${taroBox}"]`);
    await click(user, '#remove');
    const names = await user.$$eval('#targets tbody tr', (rows) => rows.map((r) => r.cells[1].textContent));
    assert.deepEqual(names.sort(), ['佐々木 花', '鈴木 一郎']);
    const csv = await user.$eval('#export-targets', async (button) => {
      const body = new FormData(button.form);
      body.set('act', 'exporttargets');
      const answer = await fetch(button.form.action, { method: 'POST', body });
      return `${answer.headers.get('content-disposition')}\n${await answer.text()}`;
    });
    assert.match(csv, /^attachment; filename="targets\.csv"/);
    assert.match(csv, /ichiro@example\.test/);
    assert.match(csv, /hana@example\.test/);
    assert.doesNotMatch(csv, /taro@example\.test|<html/);
    await click(user, '#create');
    assert.match(await bodyText(user), /配信内容を作成しました/);
    assert.equal(await heading(user), '新製品のご案内');
    assert.match(await user.$eval('#target-count', (e) => e.textContent), /2 件/);
    pcid = new URL(user.url()).searchParams.get('PCID') || await user.$eval('input[name=PCID]', (e) => e.value);
  });
  await step('the bulk mail lists its recipients before sending and exports them as CSV', user, async () => {
    const rows = await user.$$eval('#targets tbody tr', (trs) => trs.map((tr) => [tr.cells[0].textContent.trim(), tr.cells[2].textContent.trim()]));
    rows.sort();
    assert.equal(rows.length, 2);
    assert.equal(rows[0][0], '佐々木 花');
    assert.match(rows[0][1], /hana@example\.test/);
    assert.equal(rows[1][0], '鈴木 一郎');
    assert.match(rows[1][1], /ichiro@example\.test/);
    const csv = await user.$eval('#export-card-targets', async (button) => {
      const body = new FormData(button.form);
      body.set('act', 'exporttargets');
      const answer = await fetch(button.form.action, { method: 'POST', body });
      return { type: answer.headers.get('content-type'), disposition: answer.headers.get('content-disposition'), text: await answer.text() };
    });
    assert.match(csv.type, /^text\/csv/);
    assert.match(String(csv.disposition), /^attachment; filename="targets\.csv"/);
    const file = path.join(shots, 'card-targets.csv');
    fs.writeFileSync(file, csv.text);
    // Name and address close every line, whatever columns lead them.
    const read = JSON.parse(python(`
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    print(json.dumps(sorted(row[-2:] for row in csv.reader(f))))`, file));
    assert.deepEqual(read, [['佐々木 花', 'hana@example.test'], ['鈴木 一郎', 'ichiro@example.test']]);
  });
  await step('a test mail goes out', user, async () => {
    await user.type('#test-name', '試験 太郎');
    await user.type('#test-mail', 'check@example.test');
    await click(user, '#send-test');
    assert.match(await bodyText(user), /テストメールを送信しました/);
    const [mail] = await waitForMail((m) => m.to.includes('check@example.test'), 'the test mail');
    assert.match(mail.text, /試験 太郎 様/);
  });
  await step('the user sends the bulk mail in steps until done', user, async () => {
    await click(user, '#send');
    for (let i = 0; i < 20 && /送信中です/.test(await bodyText(user)); i++) {
      await new Promise((r) => setTimeout(r, 1000));
      await click(user, '#send');
    }
    assert.match(await user.$eval('#progress', (e) => e.textContent), /送信しました/);
    assert.match(await user.$eval('#state', (e) => e.textContent), /送信済み（2 件）/);
    // Both went out: the export of failed targets has no address in it.
    const exported = async (name) => user.$eval('form.exports', async (form, name) => {
      const body = new FormData(form);
      body.set('act', name);
      const answer = await fetch(form.action, { method: 'POST', body });
      return `${answer.headers.get('content-type')}\n${await answer.text()}`;
    }, name);
    const errors = await exported('exporterrors');
    assert.match(errors, /^text\/csv/);
    assert.doesNotMatch(errors, /@example\.test/);
  });
  await step('both mails arrive with their placeholders filled', user, async () => {
    const ichiro = await waitForMail((m) => m.to.includes('ichiro@example.test'), 'the mail to Ichiro');
    const hana = await waitForMail((m) => m.to.includes('hana@example.test'), 'the mail to Hana');
    for (const [mail, name] of [[ichiro[0], '鈴木 一郎'], [hana[0], '佐々木 花']]) {
      assert.equal(mail.subject, '新製品のご案内');
      assert.match(mail.from, /desk@example\.test/);
      assert.match(mail.text, new RegExp(`^${name} 様`));
      assert.match(mail.text, /新製品のカタログをお送りします/);
    }
    // Both have arrived, so a mail to the removed target would be there too.
    await assert.rejects(waitForMail((m) => m.to.includes('taro@example.test') && m.subject === '新製品のご案内', 'x', 0));
  });
  await step('the bulk mail is listed and in the person\'s history', user, async () => {
    await user.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    assert.match(await user.$eval('#posts', (e) => e.textContent), /新製品のご案内[\s\S]*送信済み/);
    await user.goto(book());
    const ichiro = await user.$$eval('#customers a.customer', (links) => links.find((a) => a.textContent === '鈴木 一郎').href);
    await user.goto(ichiro);
    assert.match(await user.$eval('#history', (e) => e.textContent), /一斉配信\s*新製品のご案内/);
  });
  await step('a bulk mail takes its targets from a CSV file', user, async () => {
    await user.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await click(user, '#new-post');
    await user.type('#Subject', 'CSV のご案内');
    await user.type('#Data', '%Customer% 様（%Company%）\n');
    await click(user, '#save-draft');
    const file = path.join(shots, 'targets.csv');
    fs.writeFileSync(file, 'メール,名前,会社\nlist@example.test,リスト 次郎,テスト社\n');
    await (await user.$('#TargetFile')).uploadFile(file);
    await user.click('input[name=ItemName]');
    await click(user, '#csv-upload');
    await click(user, '#csv-import');
    assert.match(await user.$eval('#targets', (e) => e.textContent), /リスト 次郎[\s\S]*list@example\.test/);
    await click(user, '#create');
    assert.match(await user.$eval('#target-count', (e) => e.textContent), /1 件/);
    assert.match(await user.$eval('#targets', (e) => e.textContent), /テスト社/);
  });
  await step('the bulk mails of a period are deleted', user, async () => {
    await user.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await user.type('#From', '2000/01/01');
    await user.type('#To', '2099/12/31');
    await click(user, 'button[value=deleteall]');
    assert.match(await bodyText(user), /削除しました/);
    assert.match(await bodyText(user), /一斉配信はありません/);
  });
  await step('a person is deleted from the list', user, async () => {
    await user.goto(book());
    const box = await user.$$eval('#customers tbody tr', (rows) =>
      rows.find((r) => r.textContent.includes('佐々木 花')).querySelector('input[name=CID]').value);
    await user.click(`#customers input[value="${box}"]`);
    await click(user, 'button[value=delete]');
    assert.match(await bodyText(user), /削除しました/);
    const names = await user.$$eval('#customers a.customer', (links) => links.map((a) => a.textContent));
    assert.ok(!names.includes('佐々木 花') && names.includes('鈴木 一郎'), names.join(','));
  });
  // Free items: a manager adds one, a user fills it in on a person and
  // attaches a file, which downloads with the bytes it had.
  await step('a manager adds a selection item for persons', user, async () => {
    await user.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    assert.equal(await heading(user), 'アドレス帳の項目');
    await user.type('#item-name-person', 'ランク');
    await user.select('#item-type-person', 'Select');
    await user.type('#item-options-person', 'A\nB\nC');
    await click(user, '#add-item-person');
    assert.match(await bodyText(user), /追加しました/);
    assert.match(await user.$eval('#free-items-person', (e) => e.textContent), /メモ[\s\S]*ランク[\s\S]*選択/);
    // A selection without options is refused beside the items of persons,
    // with the item left out and what was typed kept.
    await user.type('#item-name-person', '空の選択');
    await user.select('#item-type-person', 'Select');
    const [refused] = await Promise.all([user.waitForNavigation(), user.click('#add-item-person')]);
    assert.equal(refused.status(), 400);
    assert.equal(await heading(user), 'アドレス帳の項目');
    assert.ok(await user.$eval('#items-person', (e) => !!e.querySelector('p.error[role=alert]')));
    assert.equal(await user.$('#items-company p.error'), null);
    assert.doesNotMatch(await bodyText(user), /追加しました/);
    await user.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    assert.doesNotMatch(await user.$eval('#free-items-person', (e) => e.textContent), /空の選択/);
  });
  await step('the long address-book settings page stands in sections named at its top', user, async () => {
    await user.setViewport({ width: 1280, height: 900 });
    await user.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    const layout = await user.evaluate(() => {
      const sections = [...document.querySelectorAll('main > section')];
      return {
        toc: [...document.querySelectorAll('nav.toc a')].map((a) => !!document.querySelector(a.getAttribute('href'))),
        columns: new Set(sections.map((s) => Math.round(s.getBoundingClientRect().left))).size,
        stacked: sections.reduce((sum, s) => sum + s.getBoundingClientRect().height, 0),
        height: document.documentElement.scrollHeight,
      };
    });
    assert.ok(layout.toc.length >= 4 && layout.toc.every(Boolean), JSON.stringify(layout));
    // Side by side, not one column of every section.
    assert.equal(layout.columns, 2, JSON.stringify(layout));
    assert.ok(layout.height < layout.stacked * 0.8, JSON.stringify(layout));
  });
  await step('a manager sets up the batch import of persons', user, async () => {
    await user.type('#batch-file', 'persons.csv');
    await user.select('#batch-col-1', 'Name');
    await user.select('#batch-col-2', 'Mail');
    const rank = await user.$$eval('#batch-col-3 option', (options) => options.find((o) => o.textContent === 'ランク').value);
    await user.select('#batch-col-3', rank);
    await click(user, '#save-batch-import');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await user.$eval('#batch-file', (e) => e.value), 'persons.csv');
    const columns = await user.$$eval('#batch-import select', (all) => all.map((e) => e.selectedOptions[0].textContent));
    assert.deepEqual(columns.slice(0, 4), ['名前', 'メールアドレス', 'ランク', '（取り込まない）']);
    // A name with a folder part is refused beside its form, the name kept
    // there: the batch run deletes that file.
    await user.$eval('#batch-file', (e) => { e.value = '../persons.csv'; });
    await click(user, '#save-batch-import');
    assert.ok(await user.$eval('#batch-import', (e) => !!e.querySelector('p.error[role=alert]')));
    assert.equal(await user.$eval('#batch-file', (e) => e.value), '../persons.csv');
    assert.doesNotMatch(await bodyText(user), /保存しました/);
    await user.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    assert.equal(await user.$eval('#batch-file', (e) => e.value), 'persons.csv');
  });
  const fileBytes = Buffer.from([0, 1, 2, 0x7f, 0x80, 0xfe, 0xff, 13, 10, 0x1a, ...Buffer.from('名刺の画像')]);
  await step('the user fills in free items and attaches a file', user, async () => {
    await user.goto(book());
    const ichiro = await user.$$eval('#customers a.customer', (links) => links.find((a) => a.textContent === '鈴木 一郎').href);
    await user.goto(ichiro);
    await click(user, '#edit');
    const itemField = (name) => user.$$eval('p.item label', (labels, name) => {
      const l = labels.find((e) => e.textContent.trim().startsWith(name));
      return l ? `#${l.htmlFor}` : '';
    }, name);
    const memo = await itemField('メモ');
    const rank = await itemField('ランク');
    assert.ok(memo && rank, 'both items are on the form');
    await user.type(memo, '水曜は不在\n午後に電話');
    await user.select(rank, 'B');
    const file = path.join(shots, 'card.bin');
    fs.writeFileSync(file, fileBytes);
    await (await user.$('#File')).uploadFile(file);
    await click(user, '#save');
    assert.match(await bodyText(user), /保存しました/);
    const items = await user.$$eval('dl.customer dt', (dts) => dts.map((dt) => `${dt.textContent}=${dt.nextElementSibling.textContent.trim()}`));
    assert.ok(items.includes('メモ=水曜は不在\n午後に電話'), items.join(' | '));
    assert.ok(items.includes('ランク=B'), items.join(' | '));
    // The values stay when the person is opened again.
    await user.goto(ichiro);
    assert.match(await user.$eval('dl.customer', (e) => e.textContent), /水曜は不在[\s\S]*ランク\s*B/);
  });
  await step('a person is found by a free item', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    const memo = await user.$$eval('#IID0 option', (options) => options.find((o) => o.textContent === 'メモ').value);
    await user.select('#IID0', memo);
    await user.type('#Text0', '水曜');
    await click(user, '#search');
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 1 件/);
    assert.match(await user.$eval('#results', (e) => e.textContent), /鈴木 一郎/);
    await user.goto(book());
    await user.goto(await user.$$eval('#customers a.customer', (links) => links.find((a) => a.textContent === '鈴木 一郎').href));
  });
  await step('the attached file downloads with equal bytes', user, async () => {
    const link = await user.$eval('a.customer-file', (a) => ({ href: a.href, text: a.textContent }));
    assert.equal(link.text, 'card.bin');
    const got = await user.evaluate(async (href) => {
      const answer = await fetch(href);
      const bytes = new Uint8Array(await answer.arrayBuffer());
      return { type: answer.headers.get('content-type'), disposition: answer.headers.get('content-disposition'), bytes: Array.from(bytes) };
    }, link.href);
    assert.match(String(got.disposition), /^attachment/, Buffer.from(got.bytes).toString().slice(0, 400));
    // The save name: the link names it (the header leaves it to the URL for
    // browsers like this one).
    assert.equal(await user.$eval('a.customer-file', (a) => a.getAttribute('download')), 'card.bin');
    assert.deepEqual(Buffer.from(got.bytes), fileBytes);
    // An id that is not one of the customer's files gets no file.
    const other = new URL(link.href);
    other.searchParams.set('id', String(Number(other.searchParams.get('id')) + 1000));
    await user.goto(other.href);
    assert.match(await bodyText(user), /ファイルが見つかりません/);
  });
} finally {
  await road.finish();
}
