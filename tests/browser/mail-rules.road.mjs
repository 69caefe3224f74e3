// A mail application's own rules, in headless Chromium against a Postfix
// and Dovecot of its own: a manager switches automatic replies on with a rule,
// adds an assignment rule and a sender address. Two mails arrive through
// Postfix; receiving answers the enquiry exactly once (read back from the
// maildir with Python's email module, also after the reply itself came
// back and a second run), gives the other mail its rule's assignee, and
// the new sender is offered when composing. Every step leaves a
// screenshot; a failing step prints its page's text.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { env, launchBrowser, makeRoad, heading, bodyText, click, freshPage as contextPage, python } from './road-kit.mjs';

const { base, adminPassword, shots } = env;
const installation = process.env.LR_DIR;

const browser = await launchBrowser();
const road = makeRoad(shots, 'rules');
const step = road.step;
const freshPage = () => contextPage(browser);

// Names of this road only: it shares the installation and the mailbox
// with the other roads.
const tag = `pr${Date.now() % 100000}`;
const manager = `${tag}mgr`;
const handler = `${tag}tan`;
const password = `${tag}-pw-1`;
const desk = `desk-${tag}@example.test`;
const customer = `cust-${tag}@example.test`;
const enquiry = `お問い合わせ ${tag}`;
const order = `注文書 ${tag}`;
const replySubject = `受付のお知らせ ${tag}`;
const enquiryId = `<enquiry-${tag}@example.test>`;
let wid = '';
let aid = '';

// The road's own Postfix and Dovecot: the batch run below receives for
// every application, and the other roads' applications would take (and
// delete) mail from the shared mailbox before this one's turn.
const here = path.dirname(fileURLToPath(import.meta.url));
const mailDir = fs.mkdtempSync('/var/tmp/lr-rules-mail.');
fs.chmodSync(mailDir, 0o755);
const freePort = () => Number(python('import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'));
const smtpPort = freePort();
const imapPort = freePort();
const boxUser = 'box';
const boxPassword = `box-${tag}`;
const maildir = path.join(mailDir, 'mail', 'box');
// The daemons keep what they inherit open: no pipe of ours goes along.
execFileSync('sh', [path.join(here, 'mail-servers.sh'), 'start', mailDir, String(smtpPort), String(imapPort), boxUser, boxPassword, 'example.test'],
  { stdio: 'ignore' });

// Automatic replies and forwards run only on the cloud service, where the
// pages log users in by other means: the road turns the server setting on
// only for batch receiving runs of the installation's own program (as the
// web server's user, who owns the data) and puts the configuration back
// for the roads after it. Other applications' accounts may fail in that
// run: its effects are what the road checks.
const ini = path.join(installation, 'lr.ini');
const iniBefore = fs.readFileSync(ini);
let batchOutput = '';
function receive() {
  fs.writeFileSync(ini, Buffer.concat([iniBefore, Buffer.from('IsCloud=1\r\n')]));
  try {
    const command = ['env', '-i', `PATH=${process.env.PATH}`, `X_KORVEL_LUMARIND_USER_DIR=${installation}`,
      `TZ=${process.env.TZ || 'UTC'}`, path.join(installation, 'lr.exe'), '-x', 'Receive'];
    const asUser = process.getuid() === 0 ? ['runuser', '-u', 'www-data', '--', ...command] : command;
    const run = spawnSync(asUser[0], asUser.slice(1), { encoding: 'utf8', cwd: installation });
    batchOutput += `${run.stdout}${run.stderr}`;
  } finally {
    fs.writeFileSync(ini, iniBefore);
  }
}

// The replies to the enquiry in the maildir: subject, To and body of each.
function repliesToEnquiry() {
  return JSON.parse(python(`
import email, email.policy, json, os, sys
out = []
for sub in ("new", "cur"):
    box = os.path.join(sys.argv[1], sub)
    for name in sorted(os.listdir(box)):
        m = email.message_from_bytes(open(os.path.join(box, name), "rb").read(), policy=email.policy.default)
        if m["In-Reply-To"] == sys.argv[2]:
            out.append({"subject": str(m["Subject"]), "to": str(m["To"]), "from": str(m["From"]),
                        "auto": str(m["Auto-Submitted"]), "text": m.get_body(("plain",)).get_content()})
print(json.dumps(out))`, maildir, enquiryId));
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

try {
  const admin = await freshPage();
  await step('administrator sets up two users, a workspace, an application and its account', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await admin.type('input[name=Password]', adminPassword);
    await click(admin, 'button[type=submit]');
    assert.equal(await heading(admin), 'システム管理');
    await admin.goto(`${base}/lr.exe?page=AdminMailServers`);
    await admin.type('#ms-name', `${tag}サーバー`);
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await click(admin, '#add-server');
    for (const [last, account] of [['管理', manager], ['担当', handler]]) {
      await admin.goto(`${base}/lr.exe?page=AdminUsers`);
      await admin.type('#LastName', `${last}${tag}`);
      await admin.type('#Account', account);
      await admin.type('#Password', password);
      await admin.type('#Retype', password);
      await click(admin, '#add-user');
      assert.match(await admin.$eval('#users', (t) => t.innerText), new RegExp(account));
    }
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type('#ws-name', `${tag}窓口`);
    await click(admin, '#add-workspace');
    const section = await admin.$$eval('section.workspace', (all, name) => {
      const s = all.find((e) => e.querySelector('h2').textContent === name);
      return s ? s.id : '';
    }, `${tag}窓口`);
    assert.ok(section, 'the new workspace is listed');
    wid = section.replace('ws-', '');
    await admin.type(`#mail-${wid}`, '問い合わせ窓口');
    await click(admin, `#${section} button[value=addmail]`);
    const link = await admin.$$eval(`#${section} a`, (links) => {
      const l = links.find((a) => a.textContent.trim() === '問い合わせ窓口');
      return l ? l.href : '';
    });
    assert.ok(link, 'the new mail application is listed');
    aid = new URL(link).searchParams.get('ID');
    await admin.goto(link);
    const server = await admin.$$eval('#MSID option', (options, name) => options.find((o) => o.textContent === name).value, `${tag}サーバー`);
    await admin.select('#MSID', server);
    await admin.type('#acc-account', boxUser);
    await admin.type('#acc-password', boxPassword);
    await admin.type('#acc-address', desk);
    await admin.type('#acc-from', '問い合わせ窓口');
    // Kept on the server, the mails stay readable in the maildir.
    await admin.click('input[name=Leave]');
    await click(admin, '#add-account');
    assert.match(await bodyText(admin), /受信アカウントを追加しました/);
  });

  const user = await freshPage();
  await step('a manager switches automatic replies on with a rule', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', manager);
    await user.type('input[name=Password]', password);
    await click(user, 'button[type=submit]');
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#rules-link');
    await click(user, '#reply-link');
    assert.equal(await heading(user), '自動返信・自動転送: 問い合わせ窓口');
    await user.select('#reply-Enable', '1');
    await click(user, '#save-reply-switch');
    assert.equal(await user.$eval('#reply-Enable', (s) => s.value), '1');
    await user.type('#reply-name', '受付');
    await user.select('#reply-IID0', 'Subject');
    await user.select('#reply-Expr0', '1');
    await user.type('#reply-Text0', 'お問い合わせ');
    await user.type('#reply-subject', replySubject);
    await user.type('#reply-data', 'お問い合わせを受け付けました。担当者からご連絡します。');
    await click(user, '#add-reply');
    const rows = await user.$eval('#reply-rules tbody', (t) => t.innerText);
    assert.match(rows, /受付/);
    assert.match(rows, /件名\s*「お問い合わせ」\s*を含む/);
    assert.match(rows, new RegExp(replySubject));
  });
  await step('a changed reply rule keeps its condition and takes the new subject', user, async () => {
    // The change form carries the stored condition along.
    await user.$eval('#reply-rules details', (d) => { d.open = true; });
    const form = '#reply-rules details form';
    assert.equal(await user.$eval(`${form} input[name=Text0]`, (e) => e.value), 'お問い合わせ');
    await user.$eval(`${form} input[name=Subject]`, (e, s) => { e.value = s; }, `${replySubject}!`);
    await click(user, `${form} button[value=modifyreply]`);
    let rows = await user.$eval('#reply-rules tbody', (t) => t.innerText);
    assert.match(rows, /件名\s*「お問い合わせ」\s*を含む/);
    assert.match(rows, new RegExp(`${replySubject}!`));
    // And back, for the reply checked below.
    await user.$eval('#reply-rules details', (d) => { d.open = true; });
    await user.$eval(`${form} input[name=Subject]`, (e, s) => { e.value = s; }, replySubject);
    await click(user, `${form} button[value=modifyreply]`);
    rows = await user.$eval('#reply-rules tbody', (t) => t.innerText);
    assert.doesNotMatch(rows, /!/);
  });
  await step('the manager adds an assignment rule for orders', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    await click(user, '#assign-link');
    assert.equal(await heading(user), '自動割り当て: 問い合わせ窓口');
    await user.type('#assign-name', '注文');
    await user.select('#assign-IID0', 'Subject');
    await user.type('#assign-Text0', '注文書');
    const uid = await user.$$eval('#assign-UID option', (options, a) => options.find((o) => o.textContent.includes(`(${a})`)).value, handler);
    await user.select('#assign-UID', uid);
    await click(user, '#add-assign');
    const rows = await user.$eval('#assign-rules tbody', (t) => t.innerText);
    assert.match(rows, /注文/);
    assert.match(rows, new RegExp(`担当${tag}`));
  });
  await step('the manager adds a sender address, offered when composing', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    await click(user, '#from-link');
    assert.equal(await heading(user), '差出人: 問い合わせ窓口');
    await user.type('#from-address', `sales-${tag}@example.test`);
    await user.type('#from-name', '営業部');
    await click(user, '#add-from');
    const rows = await user.$eval('#senders tbody', (t) => t.innerText);
    assert.match(rows, new RegExp(`営業部\\s*sales-${tag}@example\\.test\\s*${desk.replace(/\./g, '\\.')}`));
    // An address with a character no address has is refused and nothing
    // is stored.
    await user.type('#from-address', 'bad!sales@example.test');
    await user.$eval('#from-address', (e) => { e.type = 'text'; });
    await click(user, '#add-from');
    await user.goto(`${base}/lr.exe?page=AdminMailFrom&WID=${wid}&ID=${aid}&BS=${aid}`);
    assert.doesNotMatch(await user.$eval('#senders tbody', (t) => t.innerText), /bad!sales/);
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#new-mail');
    const senders = await user.$$eval('#FRID option', (options) => options.map((o) => o.textContent));
    assert.ok(senders.includes(`営業部 <sales-${tag}@example.test>`), senders.join(', '));
    assert.ok(senders.includes(`問い合わせ窓口 <${desk}>`), senders.join(', '));
  });
  await step('a forward rule and a changed sort filter keep what they were given', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailReply&WID=${wid}&ID=${aid}&BS=${aid}`);
    await user.type('#forward-name', '請求書の転送');
    await user.type('#forward-Text0', '請求書');
    await user.$$eval('#add-forward-form input[name=ForwardUIDs]', (boxes, a) => {
      boxes.find((b) => b.parentElement.textContent.includes(`(${a})`)).checked = true;
    }, handler);
    await user.type('#forward-mails', `keiri-${tag}@example.test`);
    await click(user, '#add-forward');
    const row = await user.$eval('#forward-rules tbody', (t) => t.innerText);
    assert.match(row, new RegExp(`担当${tag}\\s*keiri-${tag}@example\\.test`));
    // Forwarding stays off: the switch is apart from the rules.
    assert.equal(await user.$eval('#forward-Enable', (s) => s.value), '0');
    const form = '#forward-rules details form';
    const kept = await user.$$eval(`${form} input[name=ForwardUIDs]:checked`, (boxes) => boxes.map((b) => b.parentElement.textContent));
    assert.equal(kept.length, 1);
    assert.match(kept[0], new RegExp(handler));
    assert.match(await user.$eval(`${form} textarea[name=ForwardMails]`, (e) => e.value), new RegExp(`keiri-${tag}@example\\.test`));
    // A sort filter added on the rules page is renamed and retargeted on
    // the change page; its condition stays.
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    await user.type('#filter-name', '見積');
    await user.type('#filter-Text0', '見積');
    await click(user, '#add-filter');
    await click(user, '#change-link');
    assert.equal(await heading(user), '振り分け・自動完了ルールの変更: 問い合わせ窓口');
    const change = 'form.filter-change';
    assert.equal(await user.$eval(`${change} input[name=Text0]`, (e) => e.value), '見積');
    await user.$eval(`${change} input[name=Name]`, (e) => { e.value = '見積依頼'; });
    await user.select(`${change} select[name=Expr0]`, '3');
    await click(user, `${change} button[value=modifyfilter]`);
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    const filters = await user.$eval('#filters tbody', (t) => t.innerText);
    assert.match(filters, /見積依頼/);
    assert.match(filters, /件名\s*「見積」\s*と一致する/);
    await click(user, '#template-link');
    assert.equal(await heading(user), 'テンプレートの選択: 問い合わせ窓口');
  });
  await step('an item with a rule that sets its value', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    await click(user, '#items-link');
    await user.type('#item-name', '優先度');
    await user.type('#item-options', '高\n低');
    await click(user, '#add-item');
    const section = 'section.item';
    assert.equal(await user.$eval(`${section} h2`, (h) => h.textContent), '優先度');
    await user.type(`${section} form.add-item-rule input[name=Name]`, '急ぎ');
    await user.type(`${section} form.add-item-rule input[name=Text0]`, '至急');
    await user.select(`${section} form.add-item-rule select[name=Value]`, '低');
    await click(user, `${section} form.add-item-rule button[value=additemrule]`);
    assert.match(await user.$eval(`${section} .item-rules tbody`, (t) => t.innerText), /急ぎ\s*件名\s*「至急」\s*を含む\s*低/);
    // The change form offers the item's options with the stored one chosen.
    await user.$eval(`${section} .item-rules details`, (d) => { d.open = true; });
    const form = `${section} .item-rules details form`;
    assert.equal(await user.$eval(`${form} select[name=Value]`, (e) => e.value), '低');
    await user.select(`${form} select[name=Value]`, '高');
    await click(user, `${form} button[value=modifyitemrule]`);
    assert.match(await user.$eval(`${section} .item-rules tbody`, (t) => t.innerText), /急ぎ\s*件名\s*「至急」\s*を含む\s*高/);
  });
  await step('a customer rule keeps its labels through a change', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailRules&WID=${wid}&ID=${aid}&BS=${aid}`);
    await click(user, '#customer-link');
    await user.type('#customer-name', 'お問い合わせフォーム');
    await user.type('#customer-Text0', 'フォーム');
    await user.type('#add-customer-form input[name=PersonName]', 'お名前：');
    await user.type('#add-customer-form input[name=Tel]', '電話：');
    await click(user, '#add-customer');
    assert.match(await user.$eval('#customer-rules tbody', (t) => t.innerText), /お問い合わせフォーム\s*件名\s*「フォーム」\s*を含む\s*お名前：/);
    await user.$eval('#customer-rules details', (d) => { d.open = true; });
    const form = '#customer-rules details form';
    await user.$eval(`${form} input[name=Yomi]`, (e) => { e.value = 'ふりがな：'; });
    await click(user, `${form} button[value=modifycustomerrule]`);
    const labels = await user.$$eval(`${form} fieldset input[type=text]`, (all) => all.map((e) => e.value));
    assert.deepEqual(labels.slice(-4), ['お名前：', 'ふりがな：', '', '電話：']);
    assert.equal(await user.$eval(`${form} input[name=Text0]`, (e) => e.value), 'フォーム');
  });
  await step('an enquiry and an order arrive', user, async () => {
    python(`
import smtplib, sys
from email.message import EmailMessage
port, desk, customer, enquiry, order, mid = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
e = EmailMessage()
e["From"] = customer; e["To"] = desk; e["Subject"] = enquiry; e["Message-ID"] = mid
e.set_content("資料を送ってください。")
o = EmailMessage()
o["From"] = customer; o["To"] = desk; o["Subject"] = order
o.set_content("注文書を送ります。")
s = smtplib.SMTP("127.0.0.1", port)
s.send_message(e); s.send_message(o)
s.quit()`, String(smtpPort), desk, customer, enquiry, order, enquiryId);
    const deadline = Date.now() + 20000;
    for (;;) {
      const count = python(`
import imaplib, sys
c = imaplib.IMAP4("127.0.0.1", int(sys.argv[1])); c.login(sys.argv[2], sys.argv[3]); c.select("INBOX")
typ, data = c.search(None, "SUBJECT", sys.argv[4])
print(len(data[0].split())); c.logout()`, String(imapPort), boxUser, boxPassword, tag).trim();
      if (Number(count) >= 2) break;
      assert.ok(Date.now() < deadline, 'the mails did not arrive');
      await pause(300);
    }
  });
  await step('receiving answers the enquiry once', user, async () => {
    receive();
    let replies = [];
    const deadline = Date.now() + 20000;
    while (replies.length === 0) {
      assert.ok(Date.now() < deadline, `no automatic reply arrived\n${batchOutput}`);
      await pause(300);
      replies = repliesToEnquiry();
    }
    assert.equal(replies.length, 1, JSON.stringify(replies));
    assert.equal(replies[0].subject, replySubject);
    assert.match(replies[0].to, new RegExp(customer));
    assert.match(replies[0].from, new RegExp(desk));
    assert.match(replies[0].auto, /auto-replied/);
    assert.match(replies[0].text, /お問い合わせを受け付けました/);
    // The reply comes back into the same mailbox; receiving it (and the
    // enquiry again) sends nothing more.
    await pause(1000);
    receive();
    await pause(1500);
    assert.equal(repliesToEnquiry().length, 1);
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}&v=all`);
    assert.match(await bodyText(user), new RegExp(enquiry));
  });
  await step('the order has its rule\'s assignee', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}&v=all`);
    const rows = await user.$$eval('table tbody tr', (all) => all.map((r) => r.innerText));
    const orderRow = rows.find((r) => r.includes(order));
    const enquiryRow = rows.find((r) => r.includes(enquiry));
    assert.ok(orderRow && enquiryRow, rows.join('\n'));
    assert.match(orderRow, new RegExp(`担当${tag}`));
    assert.doesNotMatch(enquiryRow, new RegExp(`担当${tag}`));
  });
} finally {
  fs.writeFileSync(ini, iniBefore);
  await browser.close();
  spawnSync('sh', [path.join(here, 'mail-servers.sh'), 'stop', mailDir], { stdio: 'ignore' });
  fs.rmSync(mailDir, { recursive: true, force: true });
}
process.exit(road.failed ? 1 : 0);
