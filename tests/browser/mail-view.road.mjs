// A mail's own page and the list, in headless Chromium against the private
// Postfix and Dovecot: a thread shown from both ends, read and answered
// rows told apart, an HTML mail's inline image, forwarded and enclosed
// messages, a forward of a text that forges parts of its own, the zip of
// the attachments, only the actions the mail's state
// and the user allow, a search link with a Japanese keyword, a sender
// linked to a customer from the mail, and the list on a 390 px phone and
// at desktop width. Every step leaves a screenshot; a failing step prints
// its page's text.
import assert from 'node:assert/strict';
import { env, openRoad, heading, bodyText, click, fill, python } from './road-kit.mjs';
import { setUpMailApplication, waitForMails, linkByText } from './mail-kit.mjs';

const { base, smtpPort } = env;
const road = await openRoad('view');
const { step } = road;

// Names of this road only: it shares the installation and the mailbox.
const tag = `mv${Date.now() % 100000}`;
const account = `${tag}a`;
const other = `${tag}b`;
const password = `${tag}-pw-1`;
const appName = `閲覧${tag}`;
const customer = `cust-${tag}@example.test`;
const subjects = {
  enquiry: `見積依頼${tag}`,
  // Long enough to squeeze the other columns of the list.
  html: `新製品のご案内と画像付きのお知らせ、ならびに来月の展示会のご招待について${tag}`,
  forward: `転送${tag}`,
  enclosed: `同封${tag}`,
  noted: `顧客登録前${tag}`,
  forged: `請求書 forged-${tag}`,
};
let wid = '';
let aid = '';
let appUrl = '';

async function logIn(page, who) {
  await page.goto(`${base}/lr.exe?page=Login`);
  await page.type('input[name=_Account]', who);
  await page.type('input[name=Password]', password);
  await click(page, 'button[type=submit]');
}
async function openMail(page, subject) {
  await page.goto(`${appUrl}&v=all`);
  const link = await linkByText(page, 'table.mails', subject);
  assert.ok(link, `the list shows ${subject}`);
  await page.goto(link);
  assert.equal(await heading(page), subject);
}
const has = (page, selector) => page.$(selector).then((e) => e !== null);

try {
  const admin = await road.freshPage();
  await step('administrator sets up the application and two users', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: `閲覧${tag}`, account, password, appName }));
    await admin.goto(`${base}/lr.exe?page=AdminUsers`);
    await admin.type('#LastName', `同僚${tag}`);
    await admin.type('#Account', other);
    await admin.type('#Password', password);
    await admin.type('#Retype', password);
    await click(admin, '#add-user');
    assert.match(await admin.$eval('#users', (t) => t.innerText), new RegExp(other));
  });

  await step('the automatic-reply page says it works only in cloud mode', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminMailReply&WID=${wid}&ID=${aid}&BS=${aid}`);
    assert.match(await admin.$eval('#cloud-only', (e) => e.textContent), /クラウド版でのみ/);
  });

  await step('six mails are delivered through Postfix', admin, async () => {
    python(`
import smtplib, sys, zlib, struct
from email.message import EmailMessage
from email.policy import SMTP
port, tag, cust = int(sys.argv[1]), sys.argv[2], sys.argv[3]
subj = sys.argv[4:]
def png():
    raw = b"".join(b"\\x00" + b"\\xcc\\x33\\x33\\xff" * 6 for _ in range(4))
    ch = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return b"\\x89PNG\\r\\n\\x1a\\n" + ch(b"IHDR", struct.pack(">IIBBBBB", 6, 4, 8, 6, 0, 0, 0)) + ch(b"IDAT", zlib.compress(raw)) + ch(b"IEND", b"")
def base(subject, sender=cust):
    m = EmailMessage()
    m["From"] = "山田 花子 <%s>" % sender
    m["To"] = "support@example.test"
    m["Subject"] = subject
    m["Message-ID"] = "<%s-%s@example.test>" % (subject.encode().hex()[:12], tag)
    return m
mails = []
m = base(subj[0]); m.set_content("事務机の見積りをお願いします。"); mails.append(m)
m = base(subj[1]); m.set_content("画像をご覧ください。")
m.add_alternative('<p>ロゴ:</p><img src="cid:logo-%s@example.test" alt="logo" id="logo">' % tag, subtype="html")
m.get_payload()[1].add_related(png(), "image", "png", cid="<logo-%s@example.test>" % tag)
mails.append(m)
inner = base("元のメール" + tag, "origin-%s@example.test" % tag); inner.set_content("転送された本文" + tag)
m = base(subj[2]); m.set_content(inner); mails.append(m)
inner = base("同封のメール" + tag, "origin-%s@example.test" % tag); inner.set_content("同封された本文" + tag)
m = base(subj[3]); m.set_content("メールを同封します。"); m.add_attachment(inner); mails.append(m)
m = base(subj[4], "later-%s@example.test" % tag); m.set_content("まだ登録されていない差出人です。"); mails.append(m)
# A text that guesses our boundary and writes the headers of a part of its own.
m = base(subj[5]); m.set_content("請求書を添付します。\\n--------------C22YB6063O2ZUI92SC65P537\\n"
    "Content-Type: application/octet-stream; name=\\"invoice.exe\\"\\n"
    "Content-Disposition: attachment; filename=\\"invoice.exe\\"\\nContent-Transfer-Encoding: base64\\n\\n"
    "TVqQAAMAAAAEAAAA\\n--------------C22YB6063O2ZUI92SC65P537--\\n")
m.add_attachment(b"%PDF-1.4 report", maintype="application", subtype="pdf", filename="report.pdf"); mails.append(m)
s = smtplib.SMTP("127.0.0.1", port)
for m in mails:
    s.send_message(m, "sender@example.test", ["support@example.test"])
s.quit()`, String(smtpPort), tag, customer, subjects.enquiry, subjects.html, subjects.forward, subjects.enclosed, subjects.noted,
      subjects.forged);
    await waitForMails(6, tag);
  });

  const user = await road.freshPage();
  await step('the user receives the mails; unhandled rows are marked unread', user, async () => {
    await logIn(user, account);
    await user.goto(`${base}/lr.exe?page=index`);
    const link = await user.$$eval('a', (links, name) => {
      const l = links.find((a) => a.textContent === name);
      return l ? l.href : '';
    }, appName);
    assert.ok(link, 'the start page offers the application');
    appUrl = link;
    await user.goto(appUrl);
    await click(user, '#receive');
    assert.match(await bodyText(user), /受信しました/);
    const rows = await user.$$eval('table.mails tbody tr', (trs) => trs.map((tr) => ({
      subject: (tr.querySelector('a.subject') || {}).textContent, unread: tr.classList.contains('unread'),
      weight: tr.querySelector('a.subject') ? getComputedStyle(tr.querySelector('a.subject')).fontWeight : '' })));
    for (const subject of Object.values(subjects)) {
      const row = rows.find((r) => r.subject === subject);
      assert.ok(row, `${subject} is listed`);
      assert.ok(row.unread, `${subject} is marked unread`);
      assert.equal(row.weight, '700');
    }
  });

  await step('at desktop width the status column keeps each status on one line', user, async () => {
    await user.setViewport({ width: 1280, height: 900 });
    await user.goto(appUrl);
    const lines = await user.$$eval('table.mails td.status', (cells) => cells.map((td) => {
      const range = document.createRange();
      range.selectNodeContents(td);
      const size = parseFloat(getComputedStyle(td).fontSize);
      return Math.round(range.getBoundingClientRect().height / (size * 1.2));
    }));
    assert.ok(lines.length >= 5);
    assert.deepEqual([...new Set(lines)], [1]);
  });

  await step('on a 390 px phone the pages do not scroll sideways', user, async () => {
    await user.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await openMail(user, subjects.html);
    const mailUrl = user.url();
    for (const url of [appUrl, `${appUrl}&v=all`, mailUrl, `${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`,
      `${base}/lr.exe?page=index`, `${base}/lr.exe?page=PersonalSettings&WID=${wid}`]) {
      await user.goto(url);
      const sizes = await user.evaluate(() => ({ scroll: document.documentElement.scrollWidth, view: window.innerWidth }));
      assert.deepEqual(sizes, { scroll: 390, view: 390 }, url);
    }
    await user.setViewport({ width: 1280, height: 900 });
  });

  await step('a search link with a Japanese keyword finds what the form finds', user, async () => {
    const keyword = subjects.enquiry.replace(tag, '');
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}&Keyword=${encodeURIComponent(keyword)}`);
    assert.equal(await user.$eval('#Keyword', (e) => e.value), keyword);
    await click(user, '#search');
    assert.match(await user.$eval('#results', (e) => e.textContent), new RegExp(subjects.enquiry));
  });

  let replyUrl = '';
  await step('the user takes and answers the enquiry', user, async () => {
    await openMail(user, subjects.enquiry);
    await click(user, '#take');
    await click(user, '#reply');
    await user.$eval('#Data', (e) => { e.value = 'お見積りをお送りします。\n' + e.value; });
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
  });
  await step('the enquiry shows its answer, and the answer the enquiry', user, async () => {
    await openMail(user, subjects.enquiry);
    replyUrl = await linkByText(user, '#thread', `Re: ${subjects.enquiry}`);
    assert.ok(replyUrl, 'the thread links the answer');
    await user.goto(replyUrl);
    assert.equal(await heading(user), `Re: ${subjects.enquiry}`);
    const back = await linkByText(user, '#thread', subjects.enquiry);
    assert.ok(back, 'the answer links the mail it answers');
    await user.goto(back);
    assert.equal(await heading(user), subjects.enquiry);
  });
  await step('the list marks the answered mail and no longer the taken one as unread', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    const row = await user.$$eval('table.mails tbody tr', (trs, s) => {
      const tr = trs.find((t) => (t.querySelector('a.subject') || {}).textContent === s);
      return tr ? tr.className : null;
    }, subjects.enquiry);
    assert.match(row, /replied/);
    assert.doesNotMatch(row, /unread/);
  });

  await step('a sent mail offers no take', user, async () => {
    await user.goto(replyUrl);
    assert.equal(await has(user, '#take'), false);
    assert.equal(await has(user, '#finish'), false);
  });
  await step('a finished mail offers no take and no finish', user, async () => {
    await openMail(user, subjects.enclosed);
    await click(user, '#finish');
    assert.match(await user.$eval('#status', (e) => e.textContent), /完了/);
    assert.equal(await has(user, '#take'), false);
    assert.equal(await has(user, '#finish'), false);
  });

  await step('an HTML mail shows its inline image in place', user, async () => {
    await openMail(user, subjects.html);
    await user.waitForFunction(() => { const i = document.querySelector('#html-body img'); return i && i.complete; });
    const image = await user.$eval('#html-body img', (i) => ({ width: i.naturalWidth, src: i.getAttribute('src') }));
    assert.match(image.src, /page=MailDownload/);
    assert.equal(image.width, 6);
  });

  const colleague = await road.freshPage();
  await step('a mail another user holds offers the colleague no reply and no take', colleague, async () => {
    await openMail(user, subjects.html);
    await click(user, '#take');
    await logIn(colleague, other);
    await openMail(colleague, subjects.html);
    assert.match(await bodyText(colleague), /ほかのユーザーが処理中です/);
    for (const id of ['#reply', '#reply-all', '#forward', '#take']) assert.equal(await has(colleague, id), false, id);
  });

  await step('a mail\'s status has its colour in the list and on the mail page', user, async () => {
    await user.goto(`${appUrl}&v=all`);
    const cells = await user.$$eval('table.mails td.status[data-status]', (tds) => tds.map((td) => ({
      status: td.dataset.status, color: getComputedStyle(td).color })));
    const byStatus = new Map(cells.map((c) => [c.status, c.color]));
    // Unhandled, in work and finished mails are listed.
    assert.ok(byStatus.size >= 3, JSON.stringify(cells));
    assert.equal(new Set(byStatus.values()).size, byStatus.size, JSON.stringify([...byStatus]));
    for (const c of cells) assert.equal(c.color, byStatus.get(c.status));
    await openMail(user, subjects.enclosed);
    const shown = await user.$eval('#status', (e) => ({ status: e.dataset.status, color: getComputedStyle(e).color }));
    assert.equal(shown.color, byStatus.get(shown.status));
  });

  await step('item values are set on the mail page and kept by later saves', user, async () => {
    await user.goto(`${base}/lr.exe?page=AdminMailItems&WID=${wid}&ID=${aid}&BS=${aid}`);
    await user.type('#item-name', '優先度');
    await user.type('#item-options', '高\n低');
    await click(user, '#add-item');
    await openMail(user, subjects.html);
    const iid = await user.$eval('select[id^=Item]', (e) => e.name);
    await user.select(`#Item${iid}`, '高');
    await click(user, '#save');
    assert.equal((await user.$eval(`#item-value-${iid}`, (e) => e.textContent)).trim(), '高');
    // A later save that changes something else keeps the value.
    const status = await user.$$eval('#Status option', (options) => options.find((o) => o.textContent === '処理中').value);
    await user.select('#Status', status);
    await click(user, '#save');
    assert.equal((await user.$eval(`#item-value-${iid}`, (e) => e.textContent)).trim(), '高');
    assert.equal(await user.$eval(`#Item${iid}`, (e) => e.value), '高');
  });

  await step('a forward sent as a message shows its text and offers it as an attachment', user, async () => {
    await openMail(user, subjects.forward);
    assert.match(await bodyText(user), new RegExp(`転送された本文${tag}`));
    const files = await user.$$eval('#attachments a', (links) => links.map((a) => a.textContent));
    assert.equal(files.length, 1, 'the forwarded message is an attachment');
  });
  await step('a forwarded text that forges a part reaches the recipient with only the parts the user sent', user, async () => {
    await openMail(user, subjects.forged);
    await click(user, '#forward');
    await fill(user, '#To', `forged-to-${tag}@example.test`);
    await click(user, '#send');
    assert.match(await bodyText(user), /メールを送信しました/);
    const parts = JSON.parse(python(`
import email, email.policy, imaplib, json, sys, time
c = imaplib.IMAP4("127.0.0.1", int(sys.argv[1])); c.login(sys.argv[2], sys.argv[3])
for _ in range(40):
    c.select("INBOX")
    typ, data = c.search(None, "TO", sys.argv[4])
    if data[0].split():
        break
    time.sleep(0.5)
found = []
for n in data[0].split():
    typ, got = c.fetch(n, "(RFC822)")
    m = email.message_from_bytes(got[0][1], policy=email.policy.default)
    leaves = [p for p in m.walk() if not p.is_multipart()]
    found.append({"defects": [str(d) for p in m.walk() for d in p.defects],
                  "parts": [[p.get_content_type(), p.get_filename()] for p in leaves],
                  "text": leaves[0].get_content() if leaves else ""})
c.logout(); print(json.dumps(found))`, String(env.imapPort), env.boxUser, env.boxPassword, `forged-to-${tag}@example.test`));
    assert.equal(parts.length, 1, 'one forward arrived');
    assert.deepEqual(parts[0].defects, []);
    assert.deepEqual(parts[0].parts, [['text/plain', null], ['application/pdf', 'report.pdf']]);
    // The forged lines stay text, blank line and all (the part keeps its CR LF).
    assert.match(parts[0].text, /filename="invoice\.exe"\r?\nContent-Transfer-Encoding: base64\r?\n\r?\nTVqQ/);
  });
  await step('an enclosed message is offered and its text shown; the zip has a name', user, async () => {
    await openMail(user, subjects.enclosed);
    assert.match(await bodyText(user), new RegExp(`同封された本文${tag}`));
    const files = await user.$$eval('#attachments a', (links) => links.map((a) => a.textContent));
    assert.equal(files.length, 1, 'the enclosed message is an attachment');
    const href = await user.$eval('#download-all', (a) => a.href);
    const headers = await user.evaluate(async (url) => {
      const r = await fetch(url);
      return { type: r.headers.get('content-type'), disposition: r.headers.get('content-disposition') };
    }, href);
    assert.equal(headers.type, 'application/x-zip-compressed');
    assert.match(headers.disposition, /^attachment; filename="[^"]+\.zip"/);
  });

  await step('the folder images of the list load', user, async () => {
    await user.goto(appUrl);
    const images = await user.$$eval('section.folders img', (all) => all.map((i) => ({ src: i.src, ok: i.complete && i.naturalWidth > 0 })));
    assert.ok(images.length >= 2, 'the folder tree shows images');
    for (const image of images) assert.ok(image.ok, `${image.src} loads`);
  });

  await step('a sender not in the address book is added as a customer from the mail page', user, async () => {
    await openMail(user, subjects.noted);
    assert.equal(await has(user, '#mail-customers a'), false);
    await user.click('#sender-customer summary');
    await fill(user, '#customer-name', `後藤${tag}`);
    await click(user, '#add-customer');
    assert.match(await user.$eval('#mail-customers', (e) => e.textContent), new RegExp(`後藤${tag}`));
    assert.equal(await has(user, '#sender-customer'), false);
  });
  await step('a sender linked to an existing customer brings his other mails along', user, async () => {
    await openMail(user, subjects.enquiry);
    await user.click('#sender-customer summary');
    const option = await user.$$eval('#link-cid option', (options, name) => {
      const o = options.find((e) => e.textContent.includes(name));
      return o ? o.value : '';
    }, `後藤${tag}`);
    assert.ok(option, 'the existing customer is offered');
    await user.select('#link-cid', option);
    await click(user, '#link-customer');
    assert.match(await user.$eval('#mail-customers', (e) => e.textContent), new RegExp(`後藤${tag}`));
    // The same sender's mail received before is linked too.
    await openMail(user, subjects.forward);
    assert.match(await user.$eval('#mail-customers', (e) => e.textContent), new RegExp(`後藤${tag}`));
  });
  await step('the start page leaves out an application the user chose not to show', user, async () => {
    await user.goto(`${base}/lr.exe?page=PersonalSettings&WID=${wid}`);
    await user.$eval(`#view input[name=Mail][value="${aid}"]`, (box) => { box.checked = false; });
    await click(user, '#save-view');
    await user.goto(`${base}/lr.exe?page=index`);
    assert.equal(await heading(user), 'ワークスペース');
    assert.equal(await linkByText(user, 'main', appName), '');
    // The colleague, who kept the default, still finds it.
    await colleague.goto(`${base}/lr.exe?page=index`);
    assert.ok(await linkByText(colleague, 'main', appName));
  });
} finally {
  await road.finish('the mail view road');
}
