// The mail road end to end in headless Chromium, against a private Postfix
// (SMTP) and Dovecot (IMAP) on 127.0.0.1: the administrator sets up a mail
// server, a workspace with a mail application, its receive account, a
// status and two users; a mail is delivered through Postfix; the user with
// access receives it, opens, takes, sets a status, comments and replies
// with an attachment; the reply is read back from the maildir with
// Python's email module. Also a wrong password, a user without access and
// the log-out. Every step leaves a screenshot; a failing step prints the
// text of the page it was on.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { env, launchBrowser, makeRoad, heading, bodyText, click, freshPage as contextPage, python } from './road-kit.mjs';

const { base, adminPassword, shots, smtpPort, imapPort, maildir, boxUser, boxPassword } = env;

const browser = await launchBrowser();
const road = makeRoad(shots, 'road');
const step = road.step;
const freshPage = () => contextPage(browser);

async function userLogin(page, account, password) {
  await page.goto(`${base}/lr.exe?page=Login`);
  await page.type('input[name=_Account]', account);
  await page.type('input[name=Password]', password);
  await click(page, 'button[type=submit]');
}

const subject = 'お見積りのお願い';
const userPassword = 'sato-pw-1';
let appUrl = '';
let aid = '';
let wid = '';

try {
  const admin = await freshPage();
  await step('administrator logs in', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await admin.type('input[name=Password]', adminPassword);
    await click(admin, 'button[type=submit]');
    assert.equal(await heading(admin), 'システム管理');
  });
  await step('administrator tests and adds the local mail servers', admin, async () => {
    await click(admin, 'a[href$="page=AdminMailServers"]');
    await admin.type('#ms-name', 'ローカル');
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await click(admin, '#check-server');
    assert.match(await bodyText(admin), /送信サーバーと受信サーバーに接続できました/);
    // The form keeps what was tested.
    assert.equal(await admin.$eval('#SPort', (e) => e.value), String(smtpPort));
    await click(admin, '#add-server');
    assert.match(await bodyText(admin), new RegExp(`127\\.0\\.0\\.1:${imapPort}\\s*\\(IMAP\\)`));
  });
  await step('administrator adds users', admin, async () => {
    await click(admin, 'nav a[href$="page=AdminUsers"]');
    for (const [last, account, password] of [['佐藤', 'sato', userPassword], ['加藤', 'kato', 'kato-pw-1']]) {
      await admin.type('#LastName', last);
      await admin.type('#Account', account);
      await admin.type('#Password', password);
      await admin.type('#Retype', password);
      await click(admin, '#add-user');
    }
    const text = await admin.$eval('#users', (t) => t.innerText);
    assert.match(text, /sato/);
    assert.match(text, /kato/);
  });
  await step('administrator creates a workspace and a mail application', admin, async () => {
    await click(admin, 'nav a[href$="page=AdminWorkSpaces"]');
    await admin.type('#ws-name', '営業部');
    await click(admin, '#add-workspace');
    const section = await admin.$$eval('section.workspace', (all) => {
      const s = all.find((e) => e.querySelector('h2').textContent === '営業部');
      return s ? s.id : '';
    });
    assert.ok(section, 'the new workspace is listed');
    wid = section.replace('ws-', '');
    await admin.type(`#mail-${wid}`, '問い合わせ');
    await click(admin, `#${section} button[value=addmail]`);
    const link = await admin.$$eval(`#${section} a`, (links) => {
      const l = links.find((a) => a.textContent === '問い合わせ');
      return l ? l.href : '';
    });
    assert.ok(link, 'the new mail application is listed');
    aid = new URL(link).searchParams.get('ID');
    await admin.goto(link);
    assert.equal(await heading(admin), 'メールアプリケーション: 問い合わせ');
  });
  await step('administrator adds the receive account, checked against Dovecot', admin, async () => {
    await admin.type('#acc-account', boxUser);
    await admin.type('#acc-password', boxPassword);
    await admin.type('#acc-address', 'support@example.test');
    await admin.type('#acc-from', 'サポート');
    await click(admin, '#add-account');
    assert.match(await bodyText(admin), /受信アカウントを追加しました/);
  });
  await step('administrator adds a status and gives only one user access', admin, async () => {
    await admin.type('#status-name', '見積中');
    await click(admin, '#add-status');
    await admin.click('#restrict');
    const satoBox = await admin.$$eval('input[name=AccessUIDs]', (boxes) =>
      boxes.find((b) => b.parentElement.textContent.includes('(sato)')).value);
    await admin.click(`input[name=AccessUIDs][value="${satoBox}"]`);
    await click(admin, '#save-access');
    assert.equal(await admin.$eval('#restrict', (e) => e.checked), true);
  });
  await step('administrator logs out', admin, async () => {
    await click(admin, '#logout');
    await admin.goto(`${base}/lr.exe?page=SystemAdmin`);
    assert.equal(await heading(admin), 'システム管理ログイン');
  });

  await step('a mail is delivered through Postfix into the Dovecot mailbox', admin, async () => {
    python(`
import smtplib, sys
from email.header import Header
body = "いつもお世話になっております。\\r\\n事務机の見積りをお願いします。\\r\\n"
msg = ("From: %s <hanako@example.test>\\r\\nTo: support@example.test\\r\\nSubject: %s\\r\\n"
       "Message-ID: <road-1@example.test>\\r\\nMIME-Version: 1.0\\r\\n"
       "Content-Type: text/plain; charset=ISO-2022-JP\\r\\nContent-Transfer-Encoding: 7bit\\r\\n\\r\\n") % (
       Header("山田 花子", "iso-2022-jp").encode(), Header(sys.argv[2], "iso-2022-jp").encode())
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]))
s.sendmail("hanako@example.test", ["support@example.test"], msg.encode("ascii") + body.encode("iso-2022-jp"))
s.quit()`, String(smtpPort), subject);
    const deadline = Date.now() + 20000;
    const box = path.join(maildir, 'new');
    while (!(fs.existsSync(box) && fs.readdirSync(box).length > 0)) {
      assert.ok(Date.now() < deadline, 'no mail arrived in the maildir');
      await new Promise((r) => setTimeout(r, 200));
    }
  });

  const user = await freshPage();
  await step('a wrong password is refused', user, async () => {
    await userLogin(user, 'sato', 'not-the-password');
    assert.match(await bodyText(user), /ログインに失敗しました/);
  });
  await step('the user logs in and finds the application on the start page', user, async () => {
    await userLogin(user, 'sato', userPassword);
    await user.goto(`${base}/lr.exe?page=index`);
    assert.equal(await heading(user), 'ワークスペース');
    const link = await user.$$eval('a', (links) => {
      const l = links.find((a) => a.textContent === '問い合わせ');
      return l ? l.href : '';
    });
    assert.ok(link, 'the application is listed');
    appUrl = link;
    await user.goto(appUrl);
    assert.equal(await heading(user), '未処理');
  });
  await step('the user receives the mail and sees its Japanese subject', user, async () => {
    await click(user, '#receive');
    assert.match(await bodyText(user), /受信しました/);
    const subjects = await user.$$eval('a.subject', (links) => links.map((a) => a.textContent));
    assert.deepEqual(subjects, [subject]);
  });
  await step('the user opens the mail', user, async () => {
    await click(user, 'a.subject');
    assert.equal(await heading(user), subject);
    assert.match(await user.$eval('#body', (e) => e.textContent), /事務机の見積りをお願いします/);
    assert.match(await bodyText(user), /山田 花子/);
  });
  await step('the user takes the mail', user, async () => {
    await click(user, '#take');
    assert.match(await user.$eval('#status', (e) => e.textContent), /処理中/);
    assert.match(await user.$eval('#assignee', (e) => e.textContent), /佐藤/);
  });
  await step('the user sets a status', user, async () => {
    const value = await user.$$eval('#Status option', (options) => options.find((o) => o.textContent === '見積中').value);
    await user.select('#Status', value);
    await click(user, '#save');
    assert.match(await user.$eval('#status', (e) => e.textContent), /見積中/);
    assert.match(await user.$eval('#assignee', (e) => e.textContent), /佐藤/);
  });
  await step('the user comments', user, async () => {
    await user.type('#Comment', '在庫を確認してから返信します');
    await click(user, '#add-comment');
    assert.match(await user.$eval('section.comments', (e) => e.textContent), /在庫を確認してから返信します/);
  });
  await step('the user finds the mail by a search', user, async () => {
    await user.goto(appUrl.replace('page=MailIndex', 'page=MailSearch'));
    await user.type('#Keyword', 'hanako');
    await click(user, '#search');
    assert.match(await user.$eval('#results', (e) => e.textContent), new RegExp(subject));
    assert.match(await user.$eval('#total', (e) => e.textContent), /該当 1 件/);
    await click(user, '#results a');
    assert.equal(await heading(user), subject);
  });
  await step('the user replies with an attachment', user, async () => {
    await click(user, '#reply');
    assert.equal(await heading(user), '返信');
    assert.match(await user.$eval('#To', (e) => e.value), /hanako@example\.test/);
    const file = path.join(shots, '見積書.txt');
    fs.writeFileSync(file, '事務机 20台 700,000円\n');
    const input = await user.$('#File');
    await input.uploadFile(file);
    await click(user, '#attach');
    assert.match(await user.$eval('fieldset.files', (e) => e.textContent), /見積書\.txt/);
    await user.$eval('#Data', (e) => { e.value = 'お見積りを添付いたします。\n' + e.value; });
    // A second file is only chosen, and 送信 pressed straight away: it goes
    // out with the mail as the attached one does.
    const second = path.join(shots, '納品予定.txt');
    fs.writeFileSync(second, '4月10日 納品\n');
    await (await user.$('#File')).uploadFile(second);
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
  });
  await step('the reply arrives with its attachment', user, async () => {
    const deadline = Date.now() + 20000;
    let facts = null;
    while (facts === null) {
      const out = python(`
import email, email.policy, json, os, sys
box = os.path.join(sys.argv[1], "new")
for name in sorted(os.listdir(box)):
    m = email.message_from_bytes(open(os.path.join(box, name), "rb").read(), policy=email.policy.default)
    if m["In-Reply-To"] == "<road-1@example.test>":
        files = [p.get_filename() + "=" + p.get_payload(decode=True).decode("utf-8").strip() for p in m.iter_attachments()]
        text = m.get_body(("plain",)).get_content()
        print(json.dumps({"subject": str(m["Subject"]), "to": str(m["To"]), "from": str(m["From"]), "files": files, "text": text}))
        break`, maildir);
      if (out.trim()) facts = JSON.parse(out);
      else {
        assert.ok(Date.now() < deadline, 'the reply did not arrive');
        await new Promise((r) => setTimeout(r, 300));
      }
    }
    assert.equal(facts.subject, `Re: ${subject}`);
    assert.match(facts.to, /hanako@example\.test/);
    assert.match(facts.from, /support@example\.test/);
    assert.deepEqual(facts.files, ['見積書.txt=事務机 20台 700,000円', '納品予定.txt=4月10日 納品']);
    assert.match(facts.text, /お見積りを添付いたします/);
  });
  await step('the mail shows as answered', user, async () => {
    await click(user, '#back');
    assert.match(await user.$eval('#status', (e) => e.textContent), /返信済み/);
    await user.goto(`${appUrl}&v=all`);
    assert.match(await bodyText(user), /返信済み/);
  });
  await step('the user logs out', user, async () => {
    await click(user, '#logout');
    assert.equal(await heading(user), 'ログイン');
    await user.goto(appUrl);
    assert.equal(await heading(user), 'ログイン');
  });

  const other = await freshPage();
  await step('a user without access to the application is refused', other, async () => {
    await userLogin(other, 'kato', 'kato-pw-1');
    const answer = await other.goto(appUrl);
    // A refusal says so in its status, too.
    assert.equal(answer.status(), 403);
    assert.equal(await heading(other), 'エラー');
    const text = await bodyText(other);
    assert.match(text, /このメールアプリケーションを利用する権限がありません/);
    assert.match(text, /エラーコード: 22119/);
    assert.doesNotMatch(text, new RegExp(subject));
    // Nor does the start page offer the application.
    await other.goto(`${base}/lr.exe?page=index`);
    assert.doesNotMatch(await bodyText(other), /問い合わせ/);
  });
} finally {
  await browser.close();
}
if (road.failed > 0) {
  console.log(`${road.failed} step(s) failed; screenshots in ${shots}`);
  process.exit(1);
}
console.log(`all steps of the mail road passed; screenshots in ${shots}`);
