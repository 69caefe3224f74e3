// What the mail roads share: the administrator's set-up of a mail
// application on the private Postfix and Dovecot, links found by their
// text, and waiting until mails lie in the Dovecot mailbox.
import assert from 'node:assert/strict';
import { env, heading, bodyText, click, python } from './road-kit.mjs';

// The href of the first link under scope whose text is text.
export async function linkByText(page, scope, text) {
  return page.$$eval(`${scope} a`, (links, t) => {
    const l = links.find((a) => a.textContent.trim() === t);
    return l ? l.href : '';
  }, text);
}

// The administrator logs in and adds a mail server "<tag>サーバー", a user
// (lastName, account, password), a workspace "<tag>部" and in it the mail
// application appName with a receive account on the private mailbox
// (address support@example.test). Its { wid, aid }.
export async function setUpMailApplication(admin, { tag, lastName, account, password, appName }) {
  const { base, adminPassword, smtpPort, imapPort, boxUser, boxPassword } = env;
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
  await admin.goto(`${base}/lr.exe?page=AdminUsers`);
  await admin.type('#LastName', lastName);
  await admin.type('#Account', account);
  await admin.type('#Password', password);
  await admin.type('#Retype', password);
  await click(admin, '#add-user');
  assert.match(await admin.$eval('#users', (t) => t.innerText), new RegExp(account));
  await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
  await admin.type('#ws-name', `${tag}部`);
  await click(admin, '#add-workspace');
  const section = await admin.$$eval('section.workspace', (all, name) => {
    const s = all.find((e) => e.querySelector('h2').textContent === name);
    return s ? s.id : '';
  }, `${tag}部`);
  assert.ok(section, 'the new workspace is listed');
  const wid = section.replace('ws-', '');
  await admin.type(`#mail-${wid}`, appName);
  await click(admin, `#${section} button[value=addmail]`);
  const link = await linkByText(admin, `#${section}`, appName);
  assert.ok(link, 'the new mail application is listed');
  const aid = new URL(link).searchParams.get('ID');
  await admin.goto(link);
  const server = await admin.$$eval('#MSID option', (options, name) => options.find((o) => o.textContent === name).value, `${tag}サーバー`);
  await admin.select('#MSID', server);
  await admin.type('#acc-account', boxUser);
  await admin.type('#acc-password', boxPassword);
  await admin.type('#acc-address', 'support@example.test');
  await click(admin, '#add-account');
  assert.match(await bodyText(admin), /受信アカウントを追加しました/);
  return { wid, aid };
}

// Waits (20 seconds at most) until at least count mails whose subjects
// hold text lie in the Dovecot mailbox, as IMAP lists them.
export async function waitForMails(count, text) {
  const { imapPort, boxUser, boxPassword } = env;
  const deadline = Date.now() + 20000;
  for (;;) {
    const found = python(`
import imaplib, sys
c = imaplib.IMAP4("127.0.0.1", int(sys.argv[1])); c.login(sys.argv[2], sys.argv[3]); c.select("INBOX")
typ, data = c.search(None, "SUBJECT", sys.argv[4])
print(len(data[0].split())); c.logout()`, String(imapPort), boxUser, boxPassword, text).trim();
    if (Number(found) >= count) return;
    assert.ok(Date.now() < deadline, 'the mails did not arrive');
    await new Promise((r) => setTimeout(r, 300));
  }
}
