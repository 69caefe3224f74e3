// Rights of a workspace's applications, in headless Chromium against the
// private Postfix and Dovecot: the administrator restricts what may be done
// in a mail application, a manager restricts the address book and the bulk
// mail, each settings page reads back what it stored, and another user meets
// each right: the actions he may not take are not offered, and an
// application he may not use leaves his start page. A group among the
// workspace's managers is kept when their list is saved.
// Every step leaves a screenshot; a failing step prints its page's text.
import assert from 'node:assert/strict';
import { env, heading, bodyText, click, boxFor, openRoad, addUser, logIn, python } from './road-kit.mjs';
import { setUpMailApplication, waitForMails, linkByText } from './mail-kit.mjs';

const { base, smtpPort } = env;
const road = await openRoad('app-rights');
const { step } = road;

// Names of this road only: it shares the installation and the mailbox.
const tag = `ar${Date.now() % 100000}`;
const ann = { last: `${tag}安藤`, account: `${tag}ando`, password: `${tag}-pw-a` };
const bob = { last: `${tag}馬場`, account: `${tag}baba`, password: `${tag}-pw-b` };
const appName = `権限${tag}`;
const subject = `権限の確認${tag}`;
const person = `${tag}顧客`;
let wid = '';
let aid = '';
const uid = { ann: '', bob: '' };

const has = (page, selector) => page.$(selector).then((e) => e !== null);
const mailSettings = () => `${base}/lr.exe?page=AdminMail&WID=${wid}&ID=${aid}&BS=${aid}`;
// Ticks the restriction box and, in the list named list, only the users
// given; then saves with the button.
async function restrict(page, scope, rows, save) {
  for (const [box, list, users] of rows) {
    if (!(await page.$eval(`${scope} ${box}`, (b) => b.checked))) await page.click(`${scope} ${box}`);
    for (const who of ['ann', 'bob']) {
      const input = `${scope} input[name=${list}][value="${uid[who]}"]`;
      if ((await page.$eval(input, (b) => b.checked)) !== users.includes(who)) await page.click(input);
    }
  }
  await click(page, `${scope} ${save}`);
  assert.match(await bodyText(page), /保存しました/);
  assert.doesNotMatch(await bodyText(page), /エラー/);
}
// What the page reads back: for each row, its box and the users ticked.
async function readBack(page, scope, rows) {
  const out = [];
  for (const [box, list] of rows) {
    const ticked = [];
    for (const who of ['ann', 'bob'])
      if (await page.$eval(`${scope} input[name=${list}][value="${uid[who]}"]`, (b) => b.checked)) ticked.push(who);
    out.push([box, list, await page.$eval(`${scope} ${box}`, (b) => b.checked), ticked]);
  }
  return out;
}
async function openMail(page) {
  await page.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}&v=all`);
  const link = await linkByText(page, 'table.mails', subject);
  assert.ok(link, `the list shows ${subject}`);
  await page.goto(link);
  assert.equal(await heading(page), subject);
}
async function startPageLinks(page) {
  await page.goto(`${base}/lr.exe?page=index`);
  return { customer: await has(page, `#customer-${wid}`), post: await has(page, `#post-${wid}`) };
}

try {
  const admin = await road.freshPage();
  await step('the administrator sets up a mail application and two users', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: ann.last, account: ann.account, password: ann.password, appName }));
    await addUser(admin, bob);
    await admin.goto(mailSettings());
    for (const who of ['ann', 'bob']) {
      const account = who === 'ann' ? ann.account : bob.account;
      uid[who] = await admin.$$eval('input[name=AccessUIDs]', (boxes, a) => {
        const box = boxes.find((b) => b.parentElement.textContent.includes(`(${a})`));
        return box ? box.value : '';
      }, account);
      assert.ok(uid[who], `${account} has a box`);
    }
  });

  await step('a mail with an attachment arrives and is received', admin, async () => {
    python(`
import smtplib, sys
from email.message import EmailMessage
m = EmailMessage()
m["From"] = "sender@example.test"
m["To"] = "support@example.test"
m["Subject"] = sys.argv[2]
m.set_content("添付をご確認ください。")
m.add_attachment(b"rights", maintype="application", subtype="octet-stream", filename="note.bin")
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]))
s.send_message(m, "sender@example.test", ["support@example.test"])
s.quit()`, String(smtpPort), subject);
    await waitForMails(1, tag);
  });
  const a = await road.freshPage();
  const b = await road.freshPage();
  await step('the first user receives it', a, async () => {
    await logIn(a, ann);
    await a.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(a, '#receive');
    assert.match(await bodyText(a), /受信しました/);
    await logIn(b, bob);
  });

  const mailRows = [
    ['#restrict-modify', 'ModifyUIDs', ['ann']],
    ['#restrict-delete', 'DeleteUIDs', ['ann']],
    ['#restrict-send', 'SendUIDs', ['ann']],
    ['#restrict-file', 'FileUIDs', ['ann']],
  ];
  await step('the administrator restricts changing, deleting, sending and attachments of the mail application', admin, async () => {
    await admin.goto(mailSettings());
    await restrict(admin, 'form:has(#save-access)', mailRows, '#save-access');
    await admin.goto(mailSettings());
    assert.deepEqual(await readBack(admin, 'form:has(#save-access)', mailRows),
      mailRows.map(([box, list, users]) => [box, list, true, users]));
    // Using the application stays open to everybody.
    assert.equal(await admin.$eval('#restrict', (e) => e.checked), false);
  });

  await step('the other user may read the mail but not change, delete, answer it or open its attachment', b, async () => {
    await openMail(b);
    assert.match(await b.$eval('#attachments', (e) => e.textContent), /note\.bin/);
    for (const selector of ['#take', '#finish', '#trash', '#reply', '#forward', '#attachments a.attachment', '#download-all'])
      assert.equal(await has(b, selector), false, `${selector} is not offered`);
  });

  await step('the user the rights name may do all of it', a, async () => {
    await openMail(a);
    for (const selector of ['#take', '#trash', '#reply', '#forward', '#attachments a.attachment'])
      assert.equal(await has(a, selector), true, `${selector} is offered`);
  });

  // The address book: a manager of the workspace (every user, while the
  // workspace names no managers) sets its rights.
  const bookRows = [
    ['#customer-restrict-create', 'CreateUIDs', ['ann']],
    ['#customer-restrict-modify', 'ModifyUIDs', ['ann']],
    ['#customer-restrict-delete', 'DeleteUIDs', ['ann']],
    ['#customer-restrict-file', 'FileUIDs', ['bob']],
  ];
  const book = '#customer-access form';
  let personUrl = '';
  await step('a manager adds a person and restricts adding, changing, deleting and files of the address book', a, async () => {
    await a.goto(`${base}/lr.exe?page=CustomerEdit&WID=${wid}&Kind=person`);
    await a.type('#Name', person);
    await a.type('#Mail', `${tag}@example.test`);
    await click(a, '#save');
    assert.equal(await heading(a), person);
    await a.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
    personUrl = await linkByText(a, '#customers', person);
    assert.ok(personUrl, 'the person is listed');
    await click(a, '#manage-customer');
    await restrict(a, book, bookRows, '#save-customer-access');
    await a.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    assert.deepEqual(await readBack(a, book, bookRows), bookRows.map(([box, list, users]) => [box, list, true, users]));
    assert.equal(await a.$eval('#customer-restrict', (e) => e.checked), false);
  });

  await step('the other user may not add, change or delete customers; the first may, without attaching files', b, async () => {
    await b.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
    assert.equal(await heading(b), '個人一覧');
    assert.equal(await has(b, '#new-person'), false, 'adding is not offered');
    await b.goto(personUrl);
    assert.equal(await heading(b), person);
    assert.equal(await has(b, '#edit'), false, 'changing is not offered');
    assert.equal(await has(b, 'button[value=delete]'), false, 'deleting is not offered');
    await a.goto(personUrl);
    assert.equal(await has(a, '#edit'), true);
    assert.equal(await has(a, 'button[value=delete]'), true);
    await click(a, '#edit');
    assert.equal(await has(a, '#File'), false, 'attaching files is not offered');
  });

  // Bulk mail: the manager restricts it to the first user.
  const postRows = [
    ['#post-restrict-modify', 'ModifyUIDs', ['ann']],
    ['#post-restrict-delete', 'DeleteUIDs', ['ann']],
    ['#post-restrict-send', 'SendUIDs', ['ann']],
  ];
  const post = '#post-access form';
  let pcid = '';
  await step('the manager restricts creating, deleting and sending bulk mail', a, async () => {
    await a.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await click(a, '#manage-post');
    assert.equal(await heading(a), '一斉配信の設定');
    await restrict(a, post, postRows, '#save-post-access');
    await a.goto(`${base}/lr.exe?page=ManagePost&WID=${wid}`);
    assert.deepEqual(await readBack(a, post, postRows), postRows.map(([box, list, users]) => [box, list, true, users]));
    assert.equal(await a.$eval('#post-restrict', (e) => e.checked), false);
  });

  await step('the first user makes a bulk mail; the other may neither make one nor send or delete it', b, async () => {
    await a.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await click(a, '#new-post');
    assert.equal(await heading(a), '一斉配信の作成');
    await a.type('#Subject', `${tag}のご案内`);
    await a.type('#Data', '%Customer% 様\n');
    await a.select('#IID0', 'Mail');
    await a.type('#Text0', `${tag}@`);
    await click(a, '#save');
    assert.match(await bodyText(a), /配信先は 1 件です/);
    await click(a, '#create');
    assert.match(await bodyText(a), /配信内容を作成しました/);
    pcid = await a.$eval('input[name=PCID]', (e) => e.value);
    assert.equal(await has(a, '#send'), true);
    assert.equal(await has(a, '#delete'), true);

    await b.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await click(b, '#new-post');
    assert.match(await bodyText(b), /エラー/);
    assert.notEqual(await heading(b), '一斉配信の作成');
    await b.goto(`${base}/lr.exe?page=PostConfirm&WID=${wid}&PCID=${pcid}`);
    assert.equal(await heading(b), `${tag}のご案内`);
    assert.equal(await has(b, '#send'), false, 'sending is not offered');
    assert.equal(await has(b, '#delete'), false, 'deleting is not offered');
  });

  await step('restricted to the first user, the address book and bulk mail leave the other\'s start page', a, async () => {
    assert.deepEqual(await startPageLinks(b), { customer: true, post: true });
    await a.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    // Who is left out of the address book may hold none of its rights.
    await restrict(a, book, [['#customer-restrict', 'AccessUIDs', ['ann']]], '#save-customer-access').catch(() => {});
    assert.match(await bodyText(a), /アプリケーションを利用できないユーザーが含まれています/);
    await a.goto(`${base}/lr.exe?page=ManageCustomer&WID=${wid}`);
    assert.equal(await a.$eval('#customer-restrict', (e) => e.checked), false, 'nothing of the refused save is kept');
    await restrict(a, book, [['#customer-restrict', 'AccessUIDs', ['ann']], ['#customer-restrict-file', 'FileUIDs', ['ann']]],
      '#save-customer-access');
    await a.goto(`${base}/lr.exe?page=ManagePost&WID=${wid}`);
    await restrict(a, post, [['#post-restrict', 'AccessUIDs', ['ann']]], '#save-post-access');
    // The rows saved before are kept by the later save.
    assert.deepEqual(await readBack(a, post, postRows), postRows.map(([box, list, users]) => [box, list, true, users]));
    assert.deepEqual(await startPageLinks(a), { customer: true, post: true });
    assert.deepEqual(await startPageLinks(b), { customer: false, post: false });
    await b.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
    assert.match(await bodyText(b), /エラー/);
    assert.equal(await has(b, '#customers'), false);
  });

  await step('restricted to the first user, a form and the templates leave the other\'s start page', a, async () => {
    await a.goto(`${base}/lr.exe?page=ManageForm&WID=${wid}`);
    const fid = await a.$$eval('section a', (links, prefix) => links.map((l) => l.getAttribute('href'))
      .filter((h) => h.startsWith(prefix)).map((h) => new URL(h, 'http://x/').searchParams.get('ID'))[0],
    `lr.exe?page=ManageForm&WID=${wid}&ID=`);
    assert.ok(fid, 'the workspace has a form');
    const formLink = `section.workspace a[href="lr.exe?page=FormIndex&WID=${wid}&BS=${fid}"]`;
    const templateLink = `section.workspace a[href="lr.exe?page=TemplateIndex&WID=${wid}"]`;
    await b.goto(`${base}/lr.exe?page=index`);
    assert.equal(await has(b, formLink), true);
    assert.equal(await has(b, templateLink), true);
    await a.goto(`${base}/lr.exe?page=ManageForm&WID=${wid}&ID=${fid}`);
    await restrict(a, 'form:has(button[value=access])', [['input[name=Access]', 'AccessUIDs', ['ann']]], 'button[value=access]');
    await a.goto(`${base}/lr.exe?page=ManageTemplateCategory&WID=${wid}`);
    await restrict(a, '#template-access', [['input[name=Access]', 'AccessUIDs', ['ann']]], '#save-template-access');
    await a.goto(`${base}/lr.exe?page=index`);
    assert.equal(await has(a, formLink), true);
    assert.equal(await has(a, templateLink), true);
    await b.goto(`${base}/lr.exe?page=index`);
    assert.equal(await has(b, formLink), false);
    assert.equal(await has(b, templateLink), false);
  });

  await step('the workspace\'s managers keep a group among them; who is left out manages nothing', admin, async () => {
    const group = `${tag}管理者`;
    await admin.goto(`${base}/lr.exe?page=AdminGroups`);
    await admin.type('#group-name', group);
    await click(admin, 'button[value=add]');
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    const scope = `#ws-${wid} form:has(input[name=AccessManage])`;
    const gid = await boxFor(admin, `${scope} input[name=ManageUIDs]`, `グループ: ${group}`);
    assert.ok(gid.startsWith('g'), 'the group has a box among the managers');
    await admin.click(`${scope} input[name=AccessManage]`);
    await admin.click(`${scope} input[name=ManageUIDs][value="${uid.ann}"]`);
    await admin.click(`${scope} input[name=ManageUIDs][value="${gid}"]`);
    await click(admin, `${scope} button[value=access]`);
    assert.doesNotMatch(await bodyText(admin), /エラー/);
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    const ticked = await admin.$$eval(`${scope} input[name=ManageUIDs]:checked`, (boxes) => boxes.map((b) => b.value));
    assert.deepEqual(ticked.sort(), [gid, uid.ann].sort());
    assert.equal(await admin.$eval(`${scope} input[name=AccessManage]`, (b) => b.checked), true);
    await b.goto(`${base}/lr.exe?page=ManagePost&WID=${wid}`);
    assert.match(await bodyText(b), /このワークスペースを管理する権限がありません/);
    assert.equal(await has(b, '#save-post-access'), false);
    await a.goto(`${base}/lr.exe?page=ManagePost&WID=${wid}`);
    assert.equal(await has(a, '#save-post-access'), true);
  });
} finally {
  await road.finish('the application rights road');
}
