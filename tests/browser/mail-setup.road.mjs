// Setting up and using a mail application as its administrator and its
// manager would, in headless Chromium against the private Postfix and
// Dovecot: both see what they saved on the settings pages (the receive
// interval too); a mail server keeps its SMTP password through a change,
// its add form empties after a save and a connection test that fails says
// why beside the typed form; the first receive account of an application
// is added without a connection check; a reply to everybody carries the
// chosen signature and the sender's Japanese name without quotes (read back
// with Python's email module) and leaves out the own address; a draft is
// saved, found, finished and sent, a waiting mail sent from its list; a
// mail too large for the server is listed and deleted from it. Every step
// leaves a screenshot; a failing step prints its page's text.
import assert from 'node:assert/strict';
import { env, openRoad, heading, bodyText, click, fill, python } from './road-kit.mjs';
import { setUpMailApplication, waitForMails } from './mail-kit.mjs';

const { base } = env;
const road = await openRoad('setup');
const { step, freshPage } = road;

const tag = `su${Date.now() % 100000}`;
const account = `${tag}user`;
const userPassword = `${tag}-pw-1`;
const stars = '***************';
let wid = '';
let aid = '';
const settings = () => `${base}/lr.exe?page=AdminMail&WID=${wid}&ID=${aid}&BS=${aid}`;
const sectionText = (page, title) => page.$$eval('main section', (all, t) => {
  const s = all.find((e) => e.querySelector('h2') && e.querySelector('h2').textContent.trim() === t);
  return s ? s.innerText : '';
}, title);

const admin = await freshPage();
const user = await freshPage();
try {
  await step('administrator sets up a workspace, an application and its account', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: '設定者', account, password: userPassword, appName: '窓口設定' }));
  });

  await step('the administrator sees the account, status, folder, signature and rule he added', admin, async () => {
    await admin.goto(settings());
    assert.match(await sectionText(admin, '受信アカウント'), /support@example\.test/);
    await admin.type('#status-name', `保留${tag}`);
    await click(admin, '#add-status');
    await admin.type('#folder-name', `保管${tag}`);
    await click(admin, 'button[value=addfolder]');
    await admin.type('#sig-name', `標準${tag}`);
    await admin.type('#sig-data', `署名 ${tag} サポート窓口`);
    await click(admin, 'button[value=addsignature]');
    assert.match(await bodyText(admin), /署名を追加しました/);
    assert.match(await sectionText(admin, '状態'), new RegExp(`保留${tag}`));
    assert.match(await admin.$eval('#PID', (e) => e.innerText), new RegExp(`保管${tag}`));
    assert.match(await sectionText(admin, '署名'), new RegExp(`標準${tag}`));
    // Every settings page opens for him, none sends him to a log-in.
    for (const id of ['#view-link', '#common-link', '#notice-link']) {
      await admin.goto(settings());
      await click(admin, id);
      assert.equal(await admin.$('input[name=Password]'), null, `${id} asks for a log-in`);
      assert.doesNotMatch(await bodyText(admin), /エラーコード/, id);
    }
    await admin.goto(settings());
    await click(admin, 'a.modify-account');
    assert.equal(await admin.$eval('#acc-address', (e) => e.value), 'support@example.test');
    await admin.goto(settings());
    await click(admin, '#rules-link');
    await admin.type('#filter-name', `請求${tag}`);
    await admin.select('#filter-IID0', 'Subject');
    await admin.select('#filter-Expr0', '1');
    await admin.type('#filter-Text0', '請求書');
    await click(admin, '#add-filter');
    assert.match(await admin.$eval('#filters tbody', (t) => t.innerText), new RegExp(`請求${tag}`));
  });

  await step('the workspace manager saves on the settings page and sees what he saved', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#settings-link');
    assert.match(await sectionText(user, '状態'), new RegExp(`保留${tag}`));
    await user.type('#status-name', `確認待ち${tag}`);
    await click(user, '#add-status');
    assert.match(await bodyText(user), /状態を追加しました/);
    assert.match(await sectionText(user, '状態'), new RegExp(`確認待ち${tag}`));
    await user.type('#sig-name', `短い${tag}`);
    await user.type('#sig-data', '窓口より');
    await click(user, 'button[value=addsignature]');
    assert.match(await sectionText(user, '署名'), new RegExp(`短い${tag}`));
    // A new application receives only when asked to, and the page says so.
    assert.equal(await user.$eval('#receive-interval', (e) => e.value), '0');
    assert.match(await bodyText(user), /自動受信はオフです/);
    await fill(user, '#receive-interval', '5');
    await click(user, '#save-receive');
    assert.equal(await user.$eval('#receive-interval', (e) => e.value), '5');
    await user.goto(settings());
    assert.equal(await user.$eval('#receive-interval', (e) => e.value), '5');
    await fill(user, '#app-name', '窓口設定');
    await click(user, 'button[value=rename]');
    assert.match(await bodyText(user), /名前を変更しました/);
  });

  await step('a mail server keeps its SMTP password through changes; the add form empties after a save', admin, async () => {
    const { smtpPort, imapPort } = env;
    const name = `${tag}認証サーバー`;
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    await admin.type('#ms-name', name);
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await admin.click('#SMTPAuth');
    await admin.click('#SMTPAccount');
    await admin.type('#SMTPUser', 'relay');
    await admin.type('#SMTPPassword', stars);
    await click(admin, '#add-server');
    assert.match(await bodyText(admin), /追加しました/);
    const form = await admin.$eval('#ms-name', (e) => [e.value, e.form.SendServer.value, e.form.RPort.value, e.form.IMAP.checked]);
    assert.deepEqual(form, ['', '', '', false]);
    const change = await admin.$$eval('table a', (all, n) => (all.find((a) => a.textContent === n) || {}).href, name);
    assert.ok(change, 'the new server is listed');
    // A stored password shows as the mask, none as an empty field.
    await admin.goto(change);
    assert.equal(await admin.$eval('#SMTPPassword', (e) => e.value), stars);
    await fill(admin, '#SMTPPassword', 'relay-pw');
    await admin.click('#NoCheck');
    await click(admin, '#modify-server');
    assert.match(await bodyText(admin), /保存しました/);
    await admin.goto(change);
    assert.equal(await admin.$eval('#SMTPPassword', (e) => e.value), stars);
    // A change of something else keeps it: the field still holds the mask.
    await fill(admin, '#Wait', '0');
    await fill(admin, '#SendMax', '2048');
    await admin.click('#NoCheck');
    await click(admin, '#modify-server');
    assert.equal(await admin.$eval('#SMTPPassword', (e) => e.value), stars);
    assert.equal(await admin.$eval('#SendMax', (e) => e.value), '2048');
    assert.match(await admin.$eval('label[for=ReceiveMax]', (e) => e.textContent), /サイズ \(KB/);
  });

  await step('a failed connection test says why on the same page and keeps the typed form', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    await admin.type('#ms-name', `${tag}届かない`);
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(env.smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', '9');
    await click(admin, '#check-server');
    assert.equal(await heading(admin), 'メールサーバー');
    assert.match(await admin.$eval('#check-failed', (e) => e.textContent), /受信サーバーに接続できません/);
    assert.equal(await admin.$eval('#ms-name', (e) => e.value), `${tag}届かない`);
    assert.equal(await admin.$eval('#RPort', (e) => e.value), '9');
    // The change page as well: the typed port stays, the stored one is kept.
    const change = await admin.$$eval('table a', (all, n) => (all.find((a) => a.textContent === n) || {}).href, `${tag}認証サーバー`);
    await admin.goto(change);
    const stored = await admin.$eval('#RPort', (e) => e.value);
    await fill(admin, '#RPort', '9');
    await click(admin, '#check-server');
    assert.match(await admin.$eval('#check-failed', (e) => e.textContent), /受信サーバーに接続できません/);
    assert.equal(await admin.$eval('#RPort', (e) => e.value), '9');
    assert.equal(await admin.$eval('#IMAP', (e) => e.checked), true);
    await admin.goto(change);
    assert.equal(await admin.$eval('#RPort', (e) => e.value), stored);
    assert.equal(await admin.$eval('#SMTPPassword', (e) => e.value), stars);
  });

  await step('the first receive account of a new application is added without a connection check', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type(`#mail-${wid}`, '確認なし');
    await click(admin, `#ws-${wid} button[value=addmail]`);
    const link = await admin.$$eval(`#ws-${wid} a`, (all) => (all.find((a) => a.textContent.trim() === '確認なし') || {}).href);
    assert.ok(link, 'the new application is listed');
    await admin.goto(link);
    const server = await admin.$$eval('#MSID option', (options, n) => options.find((o) => o.textContent === n).value, `${tag}サーバー`);
    await admin.select('#MSID', server);
    await admin.type('#acc-account', 'nobody');
    await admin.type('#acc-password', 'not-checked');
    await admin.type('#acc-address', 'later@example.test');
    await admin.click('input[name=NoCheck]');
    await click(admin, '#add-account');
    assert.match(await bodyText(admin), /受信アカウントを追加しました/);
    assert.match(await sectionText(admin, '受信アカウント'), /later@example\.test/);
  });

  await step('a reply to everybody carries the chosen signature and leaves out the own address', user, async () => {
    const { smtpPort, maildir } = env;
    await user.goto(settings());
    await click(user, 'a.modify-account');
    await fill(user, '#acc-from', 'サポート窓口');
    await click(user, '#save-account');
    python(`
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "客 <customer@example.test>"; m["To"] = "support@example.test"; m["CC"] = "colleague@example.test"
m["Subject"] = "署名の確認 " + sys.argv[2]; m["Message-ID"] = "<setup-%s@example.test>" % sys.argv[2]
m.set_content("返信をお願いします。")
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1])); s.send_message(m); s.quit()`, String(smtpPort), tag);
    await waitForMails(1, tag);
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#receive');
    const open = await user.$$eval('a.subject', (all, t) => (all.find((a) => a.textContent.includes(t)) || {}).href, tag);
    assert.ok(open, 'the mail is listed');
    await user.goto(open);
    await click(user, '#reply-all');
    assert.equal(await heading(user), '返信');
    const cc = await user.$eval('#CC', (e) => e.value);
    assert.match(cc, /colleague@example\.test/);
    assert.doesNotMatch(cc, /support@example\.test/);
    const sig = await user.$$eval('#SGID option', (all, n) => all.find((o) => o.textContent === n).value, `標準${tag}`);
    await user.select('#SGID', sig);
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
    const deadline = Date.now() + 20000;
    let facts = null;
    while (facts === null) {
      const out = python(`
import email, email.policy, json, os, sys
box = os.path.join(sys.argv[1], "new")
for name in sorted(os.listdir(box)):
    m = email.message_from_bytes(open(os.path.join(box, name), "rb").read(), policy=email.policy.default)
    if m["In-Reply-To"] == "<setup-%s@example.test>" % sys.argv[2]:
        sender = m["From"].addresses[0]
        print(json.dumps({"name": sender.display_name, "address": sender.addr_spec, "cc": str(m["CC"] or ""),
                          "text": m.get_body(("plain",)).get_content()}))
        break`, maildir, tag);
      if (out.trim()) facts = JSON.parse(out);
      else {
        assert.ok(Date.now() < deadline, 'the reply did not arrive');
        await new Promise((r) => setTimeout(r, 300));
      }
    }
    assert.equal(facts.name, 'サポート窓口');
    assert.equal(facts.address, 'support@example.test');
    assert.match(facts.cc, /colleague@example\.test/);
    assert.doesNotMatch(facts.cc, /support@example\.test/);
    assert.match(facts.text, new RegExp(`署名 ${tag} サポート窓口`));
  });

  // Reads the mail of the private mailbox whose subject is subject: its
  // recipients and plain text, or null while it has not arrived.
  const arrived = async (subject) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      const out = python(`
import email, email.policy, json, os, sys
box = os.path.join(sys.argv[1], "new")
for name in sorted(os.listdir(box)):
    m = email.message_from_bytes(open(os.path.join(box, name), "rb").read(), policy=email.policy.default)
    if str(m["Subject"]) == sys.argv[2]:
        print(json.dumps({"to": str(m["To"]), "text": m.get_body(("plain",)).get_content()}))
        break`, env.maildir, subject);
      if (out.trim()) return JSON.parse(out);
      assert.ok(Date.now() < deadline, `${subject} did not arrive`);
      await new Promise((r) => setTimeout(r, 300));
    }
  };
  const draftSubject = `下書き ${tag}`;
  const waitingSubject = `送信待ち ${tag}`;
  const newMail = async () => {
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#new-mail');
    assert.equal(await heading(user), '新規メール');
  };

  await step('a draft is saved, found in the list, finished and sent', user, async () => {
    await newMail();
    await user.type('#To', 'customer@example.test');
    await user.type('#Subject', draftSubject);
    await user.type('#Data', '書きかけです。');
    await click(user, '#save-draft');
    assert.match(await user.$eval('#saved', (e) => e.textContent), /下書きを保存しました/);
    await click(user, '#to-drafts');
    const rows = await user.$eval('#drafts tbody', (t) => t.innerText);
    assert.match(rows, new RegExp(draftSubject));
    const button = await user.$$('#drafts tbody tr');
    let opened = false;
    for (const row of button) {
      if ((await row.evaluate((r) => r.innerText)).includes(draftSubject)) {
        await Promise.all([user.waitForNavigation(), row.$eval('button.edit-draft', (b) => b.click())]);
        opened = true;
        break;
      }
    }
    assert.ok(opened, 'the draft opens');
    assert.equal(await heading(user), '下書きの編集');
    assert.equal(await user.$eval('#Subject', (e) => e.value), draftSubject);
    assert.match(await user.$eval('#Data', (e) => e.value), /書きかけです。/);
    await user.$eval('#Data', (e) => { e.value = e.value.replace('書きかけです。', '仕上げました。'); });
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
    const mail = await arrived(draftSubject);
    assert.match(mail.text, /仕上げました。/);
    await user.goto(`${base}/lr.exe?page=MailDrafts&WID=${wid}&BS=${aid}`);
    assert.doesNotMatch(await user.$eval('#drafts tbody', (t) => t.innerText), new RegExp(draftSubject));
  });

  await step('a mail kept waiting is listed and sent from the list', user, async () => {
    await newMail();
    await user.type('#To', 'customer@example.test');
    await user.type('#Subject', waitingSubject);
    await user.type('#Data', '後で送ります。');
    await click(user, '#save-waiting');
    assert.match(await user.$eval('#saved', (e) => e.textContent), /送信待ち/);
    await click(user, '#to-drafts');
    const ticked = await user.$$eval('#waiting tbody tr', (rows, t) => {
      const r = rows.find((x) => x.innerText.includes(t));
      if (r) r.querySelector('input[name=MID]').checked = true;
      return Boolean(r);
    }, waitingSubject);
    assert.ok(ticked, 'the waiting mail is listed');
    await click(user, '#send-waiting');
    assert.match(await bodyText(user), /送信しました/);
    assert.doesNotMatch(await user.$eval('#waiting tbody', (t) => t.innerText), new RegExp(waitingSubject));
    const mail = await arrived(waitingSubject);
    assert.match(mail.text, /後で送ります。/);
  });

  await step('a mail too large for the server is listed with its reason and deleted from the server', user, async () => {
    const { smtpPort, imapPort, boxUser, boxPassword } = env;
    const large = `toolarge-${tag} 大きすぎるメール`;
    // The application's server takes mails of 4 KB at most.
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    const change = await admin.$$eval('table a', (all, n) => (all.find((a) => a.textContent === n) || {}).href, `${tag}サーバー`);
    await admin.goto(change);
    await fill(admin, '#ReceiveMax', '4');
    await admin.click('#NoCheck');
    await click(admin, '#modify-server');
    python(`
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "customer@example.test"; m["To"] = "support@example.test"; m["Subject"] = sys.argv[2]
m.set_content("大きな添付です。" + "x" * 20000)
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1])); s.send_message(m); s.quit()`, String(smtpPort), large);
    await waitForMails(1, `toolarge-${tag}`);
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#receive');
    await click(user, '#error-mails-link');
    assert.equal(await heading(user), '受信できなかったメール');
    const row = await user.$$eval('#error-mails tbody tr', (rows, t) => {
      const r = rows.find((x) => x.innerText.includes(t));
      if (r) r.querySelector('input[name=MID]').checked = true;
      return r ? r.innerText : '';
    }, large);
    assert.match(row, /受信できる最大サイズを超えています/);
    assert.match(row, /customer@example\.test/);
    await click(user, '#delete-from-server');
    assert.match(await bodyText(user), /サーバーから削除しました/);
    assert.doesNotMatch(await user.$eval('#error-mails tbody', (t) => t.innerText), new RegExp(large));
    const left = python(`
import imaplib, sys
c = imaplib.IMAP4("127.0.0.1", int(sys.argv[1])); c.login(sys.argv[2], sys.argv[3]); c.select("INBOX")
typ, data = c.search(None, "SUBJECT", sys.argv[4])
print(len(data[0].split())); c.logout()`, String(imapPort), boxUser, boxPassword, `toolarge-${tag}`).trim();
    assert.equal(left, '0', 'the large mail is gone from the server');
  });
} finally {
  await road.finish('the mail set-up road');
}
