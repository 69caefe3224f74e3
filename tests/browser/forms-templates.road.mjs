// The roads of the form, template and personal-settings pages in headless
// Chromium, against the installation and the private Postfix and Dovecot
// that run.sh started. The road brings its own workspace, mail server,
// mail application and user (names made unique per run), so it depends on
// no other road. Forms: the user creates a form application with an item,
// adds and searches documents, exports them as CSV (read back with Python's
// csv module) and imports a CSV file. Templates: a template with a
// placeholder is made and inserted into a reply, where the placeholder is
// filled. Personal settings: a signature is changed and shows in a new
// mail, and the mails are exported. Every step leaves a screenshot; a
// failing step prints the text of its page.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { openRoad, heading, bodyText, click, fill, boxFor, python } from './road-kit.mjs';

const base = process.env.LR_BASE;
const adminPassword = process.env.LR_ADMIN_PASSWORD;
const shots = process.env.LR_SHOTS;
const smtpPort = Number(process.env.LR_SMTP_PORT);
const imapPort = Number(process.env.LR_IMAP_PORT);
const boxUser = process.env.LR_BOX_USER;
const boxPassword = process.env.LR_BOX_PASSWORD;
const maildir = process.env.LR_MAILDIR;

const tag = Date.now().toString(36);
const account = `pf${tag}`;
const password = `pf-pw-${tag}`;

const road = await openRoad('forms');
const { step, freshPage } = road;

let wid = '';
let aid = '';
let bs = '';

// Uploads a CSV file of documents (date, subject, the item) into the
// form application and runs the import.
async function importDocuments(user, text) {
  const csvFile = path.join(shots, `forms-import-${tag}.csv`);
  fs.writeFileSync(csvFile, text);
  await user.goto(`${base}/lr.exe?page=FormImport&WID=${wid}&BS=${bs}`);
  assert.equal(await heading(user), 'CSV 読み込み');
  const item = await user.$$eval('#col-3 option', (options) => {
    const o = options.find((e) => e.textContent.includes('商品'));
    return o ? o.value : '';
  });
  await user.select('#col-1', 'DateAndTime');
  await user.select('#col-2', 'Subject');
  await user.select('#col-3', item);
  if (!(await user.$eval('input[name=ItemName]', (e) => e.checked))) await user.click('input[name=ItemName]');
  const input = await user.$('#File');
  await input.uploadFile(csvFile);
  await click(user, '#upload-csv');
  await click(user, '#run-import');
}

try {
  const admin = await freshPage();
  await step('administrator sets up a workspace, mail server, mail application and user', admin, async () => {
    await admin.goto(`${base}/lr.exe?page=LoginAdmin`);
    await admin.type('input[name=Password]', adminPassword);
    await click(admin, 'button[type=submit]');
    assert.equal(await heading(admin), 'システム管理');

    await click(admin, 'a[href$="page=AdminMailServers"]');
    await admin.type('#ms-name', `サーバー${tag}`);
    await admin.type('#SendServer', '127.0.0.1');
    await admin.type('#SPort', String(smtpPort));
    await admin.type('#ReceiveServer', '127.0.0.1');
    await admin.type('#RPort', String(imapPort));
    await admin.click('#IMAP');
    await click(admin, '#add-server');

    await click(admin, 'nav a[href$="page=AdminUsers"]');
    await admin.type('#LastName', '森');
    await admin.type('#Account', account);
    await admin.type('#Mail', `${account}@example.test`);
    await admin.type('#Password', password);
    await admin.type('#Retype', password);
    await click(admin, '#add-user');
    assert.match(await admin.$eval('#users', (t) => t.innerText), new RegExp(account));

    await click(admin, 'nav a[href$="page=AdminWorkSpaces"]');
    await admin.type('#ws-name', `業務${tag}`);
    await click(admin, '#add-workspace');
    const section = await admin.$$eval('section.workspace', (all, name) => {
      const s = all.find((e) => e.querySelector('h2').textContent === name);
      return s ? s.id : '';
    }, `業務${tag}`);
    assert.ok(section, 'the new workspace is listed');
    wid = section.replace('ws-', '');
    // The user manages the workspace: form applications are the managers'.
    await admin.click(`#${section} input[name=AccessManage]`);
    const uid = await boxFor(admin, `#${section} input[name=ManageUIDs]`, `(${account})`);
    await admin.click(`#${section} input[name=ManageUIDs][value="${uid}"]`);
    await click(admin, `#${section} button[value=access]`);

    await admin.type(`#mail-${wid}`, '窓口');
    await click(admin, `#${section} button[value=addmail]`);
    const link = await admin.$$eval(`#${section} a`, (links) => {
      const l = links.find((a) => a.textContent === '窓口');
      return l ? l.href : '';
    });
    assert.ok(link, 'the new mail application is listed');
    aid = new URL(link).searchParams.get('ID');
    await admin.goto(link);
    const msid = await admin.$$eval('#MSID option', (options, name) => {
      const o = options.find((e) => e.textContent.includes(name));
      return o ? o.value : '';
    }, `サーバー${tag}`);
    await admin.select('#MSID', msid);
    await admin.type('#acc-account', boxUser);
    await admin.type('#acc-password', boxPassword);
    await admin.type('#acc-address', `desk${tag}@example.test`);
    await admin.type('#acc-from', '窓口');
    await click(admin, '#add-account');
    assert.match(await bodyText(admin), /受信アカウントを追加しました/);
    await click(admin, '#logout');
  });

  const user = await freshPage();
  await step('the user logs in and creates a form application with an item', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', password);
    await click(user, 'button[type=submit]');
    await user.goto(`${base}/lr.exe?page=index`);
    await click(user, `a[href$="page=ManageForm&WID=${wid}"]`);
    assert.equal(await heading(user), 'フォームの管理');
    await user.type('#form-name', '訪問記録');
    await click(user, '#create-form');
    const link = await user.$$eval('section a', (links) => {
      const l = links.find((a) => a.textContent === '訪問記録');
      return l ? l.href : '';
    });
    assert.ok(link, 'the new form application is listed');
    bs = new URL(link).searchParams.get('ID');
    await user.goto(link);
    // A double quote in the name shows that the CSV heading is quoted.
    await user.type('#item-name', '商品 "型番"');
    await click(user, '#add-item');
    assert.match(await user.$eval('table.items', (t) => t.innerText), /商品/);
    await user.type('#information', '訪問のたびに記録してください。');
    await click(user, '#save-information');
    await user.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
    assert.equal(await user.$eval('#form-information', (e) => e.textContent), '訪問のたびに記録してください。');
  });
  const documents = [['定期訪問', '事務机'], ['納品立ち会い', '書棚']];
  await step('the user adds two documents and comments on one', user, async () => {
    for (const [subject, goods] of documents) {
      await user.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
      await click(user, '#new-document');
      assert.equal(await heading(user), '文書の作成');
      await user.type('#SubjectInput', subject);
      const item = await user.$$eval('label', (labels) => {
        const l = labels.find((e) => e.textContent.includes('商品'));
        return l ? l.getAttribute('for') : '';
      });
      await user.type(`#${item}`, goods);
      if (subject === '定期訪問') {
        // An address the address book does not know links nobody.
        await user.type('#CustomerMail', 'nobody@example.test');
        await click(user, '#add-customer');
        assert.match(await bodyText(user), /顧客は見つかりませんでした/);
        assert.equal(await user.$eval('#SubjectInput', (e) => e.value), subject);
      }
      if (subject === '納品立ち会い') {
        const note = path.join(shots, `forms-note-${tag}.txt`);
        fs.writeFileSync(note, '立ち会いメモ\n');
        await (await user.$('#File')).uploadFile(note);
        await click(user, '#attach');
        assert.match(await user.$eval('fieldset.files', (e) => e.innerText), /forms-note-/);
      }
      await click(user, '#save-document');
      assert.match(await bodyText(user), /文書を保存しました/);
    }
    await click(user, '#open-document');
    assert.match(await user.$eval('#document-subject', (e) => e.textContent), /納品立ち会い/);
    assert.match(await bodyText(user), /書棚/);
    // The attached file is offered for download with its content.
    const fileUrl = await user.$eval('section.files a', (a) => a.href);
    const content = await user.evaluate(async (url) => (await fetch(url)).text(), fileUrl);
    assert.equal(content, '立ち会いメモ\n');
    // Another file id is no file of this document.
    const otherFile = fileUrl.replace(/([?&]id=)\d+/, '$19999');
    assert.notEqual(otherFile, fileUrl);
    assert.match(await user.evaluate(async (url) => (await fetch(url)).text(), otherFile), /ファイルが見つかりません/);
    await user.type('#Comment', '次回は来月');
    await click(user, '#add-comment');
    assert.match(await user.$eval('.comments', (e) => e.innerText), /次回は来月/);
    // The notice mail goes through the workspace's mail server to the user.
    const me = await boxFor(user, 'section.notify input[name=NotifyUIDs]', '森');
    await user.click(`section.notify input[name=NotifyUIDs][value="${me}"]`);
    await click(user, 'section.notify button[value=notify]');
    assert.match(await bodyText(user), /通知メールを送信しました/);
    assert.match(await user.$eval('.comments', (e) => e.innerText), /通知:森/);
    const box = path.join(maildir, 'new');
    const deadline = Date.now() + 20000;
    const notified = () => fs.existsSync(box) && fs.readdirSync(box).some((f) =>
      fs.readFileSync(path.join(box, f), 'latin1').includes(`${account}@example.test`));
    while (!notified()) {
      assert.ok(Date.now() < deadline, 'the notice mail did not arrive');
      await new Promise((r) => setTimeout(r, 200));
    }
    await click(user, 'nav.views a[href*="page=FormIndex"]');
    const rows = await user.$$eval('table.documents tbody tr', (trs) => trs.map((tr) => tr.innerText));
    assert.equal(rows.length, 2);
    // The item is a column of the list unless the settings hide it.
    assert.ok(rows.some((r) => /定期訪問\s+事務机/.test(r)), rows.join('\n'));
    await user.goto(`${base}/lr.exe?page=ManageForm&WID=${wid}&ID=${bs}`);
    await user.click('#form-settings input[name=Creator]');
    await click(user, '#save-view');
    await user.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
    assert.doesNotMatch(await user.$eval('table.documents thead', (e) => e.innerText), /作成者/);
  });
  await step('a keyword search finds the one document', user, async () => {
    await click(user, 'nav.views a[href*="page=FormSearch"]');
    await user.type('#Keyword', '定期');
    await click(user, '#search');
    const rows = await user.$$eval('table.documents tbody tr', (trs) => trs.map((tr) => tr.innerText));
    assert.equal(rows.length, 1);
    assert.match(rows[0], /定期訪問/);
    // A condition kept by the managers finds the same document.
    await click(user, 'nav.views a[href*="page=ManageForm"]');
    await user.type('#query-name', '定期の訪問');
    await user.type('input[name=Text0]', '定期');
    await click(user, '#add-query');
    assert.match(await user.$eval('ul.queries', (e) => e.innerText), /定期の訪問/);
    await user.goto(`${base}/lr.exe?page=FormSearch&WID=${wid}&BS=${bs}`);
    await click(user, 'section.queries button[value=query]');
    const hits = await user.$$eval('table.documents tbody tr', (trs) => trs.map((tr) => tr.innerText));
    assert.deepEqual(hits.map((r) => /定期訪問/.test(r)), [true]);
    await click(user, '#total-users');
    assert.match(await user.$eval('table.totals', (t) => t.innerText), /森[\s\S]*2/);
  });
  await step('the documents are exported as CSV that Python reads', user, async () => {
    await click(user, 'nav.views a[href*="page=FormExport"]');
    await click(user, '#save-export');
    assert.match(await bodyText(user), /保存しました/);
    const href = await user.$eval('#download-csv', (a) => a.href);
    const csv = await user.evaluate(async (url) => {
      const response = await fetch(url);
      return { type: response.headers.get('content-type'), text: await response.text() };
    }, href);
    assert.match(csv.type, /text\/csv/);
    const rows = JSON.parse(python(`
import csv, io, json, sys
print(json.dumps(list(csv.reader(io.StringIO(sys.argv[1])))))`, csv.text));
    assert.deepEqual(rows[0], ['番号', '日時', '件名', '作成者', '商品 "型番"']);
    const bySubject = Object.fromEntries(rows.slice(1).map((r) => [r[2], r]));
    assert.equal(bySubject['定期訪問'][4], '事務机');
    assert.equal(bySubject['納品立ち会い'][4], '書棚');
    assert.equal(bySubject['定期訪問'][3], '森');
  });

  await step('a CSV import reports its bad row by line number and then imports the fixed file', user, async () => {
    await importDocuments(user, '日時,件名,商品\n2026/12/1,電話相談,椅子\n2026/13/40,日付の誤り,机\n');
    assert.equal(await heading(user), 'エラー');
    const errors = await user.$$eval('#import-errors tbody tr', (trs) => trs.map((tr) => tr.innerText.trim()));
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^3\s+10402\b/);
    await importDocuments(user, '日時,件名,商品\n2026/12/1,電話相談,椅子\n2026/12/2,見積提出,机\n');
    assert.match(await user.$eval('#import-done', (e) => e.textContent), /読み込みが終わりました/);
    await click(user, 'nav.views a[href*="page=FormIndex"]');
    const rows = await user.$$eval('table.documents tbody tr', (trs) => trs.map((tr) => tr.innerText));
    assert.equal(rows.length, 4);
    assert.ok(rows.some((r) => /2026\/12\/2\s+見積提出/.test(r)), rows.join('\n'));
    // An imported document is changed and another one deleted.
    await click(user, 'table.documents a.subject:not([id])');
    const opened = await user.$eval('#document-subject', (e) => e.textContent);
    await click(user, '#edit-document');
    assert.equal(await heading(user), '文書の変更');
    await fill(user, '#SubjectInput', `${opened.trim()}（変更）`);
    await click(user, '#save-document');
    await click(user, '#open-document');
    assert.match(await user.$eval('#document-subject', (e) => e.textContent), /（変更）/);
    await click(user, 'div.actions button[value=delete]');
    assert.match(await bodyText(user), /文書を削除しました/);
    await click(user, 'nav.views a[href*="page=FormIndex"]');
    assert.equal((await user.$$('table.documents tbody tr')).length, 3);
  });

  await step('a search over more than a hundred documents pages through all hits', user, async () => {
    const rows = ['日時,件名,商品'];
    for (let i = 1; i <= 105; i++) rows.push(`2026/11/${(i % 28) + 1},一括登録${i},棚`);
    await importDocuments(user, `${rows.join('\n')}\n`);
    assert.match(await user.$eval('#import-done', (e) => e.textContent), /読み込みが終わりました/);
    await user.goto(`${base}/lr.exe?page=FormSearch&WID=${wid}&BS=${bs}`);
    await user.type('#Keyword', '一括登録');
    await click(user, '#search');
    const subjects = () => user.$$eval('table.documents a.subject', (links) => links.map((a) => a.textContent.trim()));
    const first = await subjects();
    assert.equal(first.length, 100);
    assert.equal(await user.$('#prev-page'), null);
    await click(user, '#next-page');
    const second = await subjects();
    assert.equal(second.length, 5);
    assert.equal(await user.$('#next-page'), null);
    // Every hit shows once over the two pages.
    const all = new Set([...first, ...second]);
    assert.equal(all.size, 105);
    await click(user, '#prev-page');
    assert.deepEqual(await subjects(), first);
  });

  const companyName = `北山工業${tag}`;
  await step('a document links a company and picks persons of that company', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
    await click(user, '#new-company');
    await user.type('#Name', companyName);
    await click(user, '#save');
    assert.equal(await heading(user), companyName);
    const addPerson = await user.$eval('#add-person', (a) => a.href);
    for (const [name, mail] of [['北山 一郎', 'ichiro'], ['北山 花子', 'hanako']]) {
      await user.goto(addPerson);
      await user.type('#Name', name);
      await user.type('#Mail', `${mail}.${tag}@example.test`);
      await click(user, '#save');
      assert.equal(await heading(user), name);
    }
    await user.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
    await click(user, '#new-document');
    await user.type('#SubjectInput', '北山工業の打ち合わせ');
    // The person's address links the person inside its company.
    await user.type('#CustomerMail', `ichiro.${tag}@example.test`);
    await click(user, '#add-customer');
    const linked = () => user.$$eval('#draft-customers ul.linked-persons li', (lis) => lis.map((li) => li.textContent.trim()));
    assert.match(await user.$eval('#draft-customers', (e) => e.textContent), new RegExp(companyName));
    assert.deepEqual(await linked(), ['北山 一郎']);
    // The company's other person is offered and picked.
    const offered = await user.$$eval('#draft-customers ul.company-persons li', (lis) => lis.map((li) => li.textContent.trim()));
    assert.deepEqual(offered, ['北山 花子']);
    await user.click('#draft-customers ul.company-persons input');
    await click(user, '#draft-customers button.add-persons');
    assert.deepEqual(await linked(), ['北山 一郎', '北山 花子']);
    assert.equal(await user.$('#draft-customers ul.company-persons'), null);
    // The first one is taken off again; the subject typed stays.
    const ichiro = await user.$$eval('#draft-customers ul.linked-persons input', (boxes) =>
      boxes.find((b) => b.parentElement.textContent.includes('一郎')).value);
    await user.click(`#draft-customers ul.linked-persons input[value="${ichiro}"]`);
    await click(user, '#draft-customers button.remove-persons');
    assert.deepEqual(await linked(), ['北山 花子']);
    assert.equal(await user.$eval('#SubjectInput', (e) => e.value), '北山工業の打ち合わせ');
    await click(user, '#save-document');
    await click(user, '#open-document');
    const shown = await user.$eval('dl', (e) => e.innerText);
    assert.match(shown, new RegExp(`${companyName}\\s*/ 北山 花子`));
    assert.doesNotMatch(shown, /北山 一郎/);
  });

  const mailSubject = `納期のご相談 ${tag}`;
  await step('the user files a template with a placeholder in a new category', user, async () => {
    await user.goto(`${base}/lr.exe?page=index`);
    await click(user, `a[href$="page=TemplateIndex&WID=${wid}"]`);
    assert.equal(await heading(user), 'テンプレート');
    await click(user, 'nav.views a[href*="page=ManageTemplateCategory"]');
    for (const name of ['お礼', '納期', '見積']) {
      await user.type('#category-name', name);
      await click(user, '#add-category');
    }
    const categories = await user.$eval('#categories', (t) => t.innerText);
    assert.match(categories, /お礼[\s\S]*納期[\s\S]*見積/);
    // Nobody is restricted; the rights are saved as they are.
    await click(user, '#save-template-access');
    assert.match(await bodyText(user), /保存しました/);
    // The last category moves up past the one before it.
    const order = await user.$eval('#categories a[href*="ManageTemplateCategoryModify"]', (a) => a.href);
    const url = new URL(order);
    assert.equal(url.searchParams.get('wid'), wid);
    await user.goto(`${base}/lr.exe?page=ManageTemplateCategoryOrder&WID=${wid}&PID=0`);
    const buttons = await user.$$('#category-order button');
    await Promise.all([user.waitForNavigation(), buttons[buttons.length - 1].click()]);
    assert.match(await user.$eval('#category-order', (t) => t.innerText), /お礼[\s\S]*見積[\s\S]*納期/);
    // 見積 is renamed below お礼, then deleted.
    await click(user, 'nav.views a[href*="page=ManageTemplateCategory&"]');
    const links = await user.$$eval('#categories tr', (trs) => trs.map((tr) => ({
      name: tr.cells[0].textContent.trim(),
      modify: tr.querySelector('a[href*="ManageTemplateCategoryModify"]').href,
      remove: tr.querySelector('a[href*="ManageTemplateCategoryDelete"]').href,
    })));
    const quote = links.find((l) => l.name === '見積');
    await user.goto(quote.modify);
    const thanks = await user.$$eval('#PID option', (options) => options.find((o) => o.textContent.includes('お礼')).value);
    await user.select('#PID', thanks);
    await fill(user, '#category-name', '見積書');
    await click(user, '#save-category');
    await click(user, 'nav.views a[href*="page=ManageTemplateCategory&"]');
    assert.match(await user.$eval('#categories', (t) => t.innerText), /お礼[^\n]*\n見積書/);
    await user.goto(quote.remove);
    await click(user, '#delete-category');
    assert.match(await bodyText(user), /カテゴリを削除しました/);
    await click(user, 'nav.views a[href*="page=ManageTemplateCategory&"]');
    assert.doesNotMatch(await user.$eval('#categories', (t) => t.innerText), /見積書/);

    await click(user, '#new-template');
    assert.equal(await heading(user), 'テンプレートの作成');
    await user.type('#Name', '納期回答');
    const ctid = await user.$$eval('#SCTID option', (options) => {
      const o = options.find((e) => e.textContent.includes('納期'));
      return o ? o.value : '';
    });
    await user.select('#SCTID', ctid);
    await user.type('#Data', '「%Subject%」の件、承知いたしました。\n担当: %LoginUser%');
    // The picker puts a user into the chosen field and keeps what was typed.
    await user.select('#Target', 'BCC');
    await click(user, 'fieldset.picker button');
    assert.equal(await user.$eval('#BCC', (e) => e.value), `"森" <${account}@example.test>`);
    assert.equal(await user.$eval('#Name', (e) => e.value), '納期回答');
    const sheet = path.join(shots, `templates-sheet-${tag}.txt`);
    fs.writeFileSync(sheet, '納期一覧\n');
    await (await user.$('#File')).uploadFile(sheet);
    await click(user, '#attach');
    // A second file only chosen is kept by 保存 as the attached one is.
    const chosen = path.join(shots, `templates-chosen-${tag}.txt`);
    fs.writeFileSync(chosen, '出荷予定\n');
    await (await user.$('#File')).uploadFile(chosen);
    await click(user, '#save-template');
    assert.match(await bodyText(user), /テンプレートを保存しました/);
    await click(user, '#open-template');
    assert.equal(await user.$eval('#template-name', (e) => e.textContent), '納期回答');
    const files = await user.$$eval('ul.files a', (links) => links.map((a) => [a.textContent.trim(), a.href]));
    assert.equal(files.length, 2, JSON.stringify(files));
    assert.equal(await user.evaluate(async (url) => (await fetch(url)).text(), files[1][1]), '出荷予定\n');
    const fileUrl = await user.$eval('ul.files a', (a) => a.href);
    assert.equal(await user.evaluate(async (url) => (await fetch(url)).text(), fileUrl), '納期一覧\n');
    const otherFile = fileUrl.replace(/([?&]id=)\d+/, '$19999');
    assert.notEqual(otherFile, fileUrl);
    assert.match(await user.evaluate(async (url) => (await fetch(url)).text(), otherFile), /ファイルが見つかりません/);
    assert.match(await user.$eval('#template-data', (e) => e.textContent), /%Subject%/);
    await user.goto(`${base}/lr.exe?page=TemplateIndex&WID=${wid}&CTID=${ctid}`);
    assert.match(await user.$eval('table.templates', (t) => t.innerText), /納期回答/);
  });
  await step('templates go out as CSV and come in from CSV', user, async () => {
    await user.goto(`${base}/lr.exe?page=TemplateCsv&WID=${wid}`);
    assert.equal(await heading(user), 'テンプレートの CSV');
    await click(user, '#save-template-export');
    const href = await user.$eval('#download-template-csv', (a) => a.href);
    const csv = await user.evaluate(async (url) => (await fetch(url)).text(), href);
    const rows = JSON.parse(python(`
import csv, io, json, sys
print(json.dumps(list(csv.reader(io.StringIO(sys.argv[1])))))`, csv));
    assert.deepEqual(rows[0], ['ID', 'Name', 'Category', 'Subject', 'Data']);
    const row = rows.find((r) => r[1] === '納期回答');
    assert.ok(row, csv);
    assert.equal(row[2], '納期');
    assert.equal(row[3], '');
    assert.match(row[4], /%Subject%/);

    const csvFile = path.join(shots, `templates-import-${tag}.csv`);
    fs.writeFileSync(csvFile, '名前,カテゴリ,本文\nお礼状,お礼,ご注文ありがとうございました。\n');
    for (const box of ['ID', 'Subject']) await user.click(`form[enctype] input[name=IIDs][value=${box}]`);
    await user.click('form[enctype] input[name=ItemName]');
    await (await user.$('#File')).uploadFile(csvFile);
    await click(user, '#upload-template-csv');
    await click(user, '#run-import');
    assert.match(await user.$eval('#csv-done', (e) => e.textContent), /読み込みが終わりました/);
    await click(user, 'nav.views a[href*="page=TemplateIndex"]');
    assert.match(await user.$eval('table.templates', (t) => t.innerText), /お礼状/);
  });
  await step('a template picks a person and a company of the address book as recipients', user, async () => {
    await user.goto(`${base}/lr.exe?page=TemplateIndex&WID=${wid}`);
    await click(user, '#new-template');
    await user.type('#Name', '北山工業あて');
    const ichiro = `"北山 一郎" <ichiro.${tag}@example.test>`;
    const hanako = `"北山 花子" <hanako.${tag}@example.test>`;
    const pickButton = async (list, text) => {
      const buttons = await user.$$(`${list} button`);
      for (const b of buttons) {
        if ((await b.evaluate((e) => e.textContent)).includes(text)) return b;
      }
      throw new Error(`no button ${text} in ${list}`);
    };
    const pick = async (list, text) => {
      const button = await pickButton(list, text);
      await Promise.all([user.waitForNavigation(), button.click()]);
    };
    await user.select('#Target', 'To');
    await user.select('#FindKind', '0');
    await user.type('#FindText', '一郎');
    await click(user, '#find-customer');
    assert.match(await user.$eval('#pick-results', (e) => e.textContent), new RegExp(`ichiro\\.${tag}@example\\.test`));
    await pick('#pick-results', '北山 一郎');
    assert.equal(await user.$eval('#To', (e) => e.value), ichiro);
    // A company stands for the first address of each of its persons.
    await user.select('#Target', 'CC');
    await user.select('#FindKind', '1');
    await fill(user, '#FindText', companyName);
    await click(user, '#find-customer');
    // The chosen field stays chosen over the search.
    assert.equal(await user.$eval('#Target', (e) => e.value), 'CC');
    await pick('#pick-results', companyName);
    assert.equal(await user.$eval('#CC', (e) => e.value), `${ichiro},${hanako}`);
    assert.equal(await user.$eval('#To', (e) => e.value), ichiro);
    // The recent picks are offered again, newest first.
    const recent = await user.$$eval('#pick-recent button', (bs) => bs.map((b) => b.textContent.trim()));
    assert.match(recent[0], new RegExp(companyName));
    assert.match(recent[1], /北山 一郎/);
    await user.select('#Target', 'BCC');
    await pick('#pick-recent', '北山 一郎');
    assert.equal(await user.$eval('#BCC', (e) => e.value), ichiro);
    assert.equal(await user.$eval('#Name', (e) => e.value), '北山工業あて');
    await click(user, '#save-template');
    await click(user, '#open-template');
    const fields = await user.$eval('dl', (e) => e.innerText);
    assert.ok(fields.includes(`${ichiro},${hanako}`), fields);
  });

  await step('one section of a company is picked into a template and offered to a form document', user, async () => {
    // A person imported with a section makes the company's first section.
    const file = path.join(shots, `sections-${tag}.csv`);
    fs.writeFileSync(file, `名前,メール,会社名,部署\n北山 三郎,saburo.${tag}@example.test,${companyName},営業部\n`);
    await user.goto(`${base}/lr.exe?page=CustomerImport&WID=${wid}&Kind=person`);
    await (await user.$('#File')).uploadFile(file);
    await user.select('#col-1', 'Name');
    await user.select('#col-2', 'Mail');
    await user.select('#col-3', 'CompanyName');
    await user.select('#col-4', 'Section');
    await user.click('input[name=ItemName]');
    await click(user, '#upload');
    await click(user, '#import');
    await user.goto(`${base}/lr.exe?page=TemplateIndex&WID=${wid}`);
    await click(user, '#new-template');
    await user.type('#Name', '営業部あて');
    await user.select('#FindKind', '1');
    await user.type('#FindText', companyName);
    await click(user, '#find-customer');
    await click(user, '#pick-results button.sections');
    const sections = await user.$$eval('#pick-sections button', (bs) => bs.map((b) => b.textContent.trim()));
    assert.deepEqual(sections, ['営業部']);
    await click(user, '#pick-sections button');
    assert.equal(await user.$eval('#To', (e) => e.value), `"北山 三郎" <saburo.${tag}@example.test>`);
    const recent = await user.$eval('#pick-recent button', (b) => b.textContent);
    assert.match(recent, /営業部/);
    await click(user, '#save-template');
    assert.match(await bodyText(user), /テンプレートを保存しました/);
    // A form document's company offers its sections; the draft keeps the choice.
    await user.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
    await click(user, '#new-document');
    await user.type('#SubjectInput', '営業部との打ち合わせ');
    await user.type('#CustomerMail', `saburo.${tag}@example.test`);
    await click(user, '#add-customer');
    const section = await user.$$eval('#draft-customers select.section option', (options) =>
      options.find((o) => o.textContent === '営業部').value);
    await user.select('#draft-customers select.section', section);
    await click(user, '#attach');
    assert.equal(await user.$eval('#draft-customers select.section', (e) => e.value), section);
    await click(user, 'button[value=cancel]');
  });

  await step('the template goes into a reply with its placeholders filled', user, async () => {
    python(`
import smtplib, sys
from email.mime.text import MIMEText
from email.header import Header
msg = MIMEText("来週の納品は可能でしょうか。", "plain", "utf-8")
msg["Subject"] = Header(sys.argv[2], "utf-8")
msg["From"] = "kimura@example.test"
msg["To"] = "support@example.test"
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]))
s.sendmail("kimura@example.test", ["support@example.test"], msg.as_bytes())
s.quit()`, String(smtpPort), mailSubject);
    const index = `${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`;
    const deadline = Date.now() + 20000;
    let link = '';
    while (!link) {
      assert.ok(Date.now() < deadline, 'the mail was not received');
      await user.goto(index);
      await click(user, '#receive');
      link = await user.$$eval('a.subject', (links, subject) => {
        const l = links.find((a) => a.textContent === subject);
        return l ? l.href : '';
      }, mailSubject);
      if (!link) await new Promise((r) => setTimeout(r, 500));
    }
    await user.goto(link);
    await click(user, '#reply');
    assert.equal(await heading(user), '返信');
    const tid = await user.$$eval('#TID option', (options) => {
      const o = options.find((e) => e.textContent === '納期回答');
      return o ? o.value : '';
    });
    await user.select('#TID', tid);
    await click(user, '#insert-template');
    const body = await user.$eval('#Data', (e) => e.value);
    assert.match(body, new RegExp(`^「(Re: )?${mailSubject}」の件、承知いたしました。`));
    assert.match(body, /担当: 森/);
    assert.doesNotMatch(body, /%Subject%|%LoginUser%|%Include%/);
    // The template's file comes with it.
    assert.match(await user.$eval('fieldset.files', (e) => e.innerText), /templates-sheet-/);
  });
  await step('a signature set in the personal settings is used by a new mail', user, async () => {
    await user.goto(`${base}/lr.exe?page=index`);
    await click(user, `a[href$="page=PersonalSettings&WID=${wid}"]`);
    assert.equal(await heading(user), '個人設定');
    // The defaults and notifications of the mail application are kept.
    const sender = await user.$eval(`#FirstFRID${aid} option:last-child`, (o) => o.value);
    await user.select(`#FirstFRID${aid}`, sender);
    await click(user, '#save-defaults');
    assert.equal(await user.$eval(`#FirstFRID${aid}`, (e) => e.value), sender);
    await user.click(`input[name=ReceivedNotify${aid}]`);
    await click(user, '#save-notify');
    assert.equal(await user.$eval(`input[name=ReceivedNotify${aid}]`, (e) => e.checked), true);
    // Saved as shown, the view settings keep every box as it was.
    const shown = () => user.$$eval('#view input[type=checkbox]', (boxes) => boxes.map((b) => b.checked));
    const before = await shown();
    await click(user, '#save-view');
    assert.deepEqual(await shown(), before);
    await fill(user, '#Tel', '03-1234-5678');
    await click(user, '#save-contact');
    assert.equal(await user.$eval('#Tel', (e) => e.value), '03-1234-5678');
    await user.type(`#new-sig-name-${aid}`, '森の署名');
    await user.type(`#new-sig-data-${aid}`, '窓口担当 森');
    await click(user, `#sig-app-${aid} button[value=addsignature]`);
    const sgid = await user.$$eval(`#sig-app-${aid} select[name=SGID] option`, (options) => {
      const o = options.find((e) => e.textContent === '森の署名');
      return o ? o.value : '';
    });
    assert.ok(sgid, 'the new signature is offered for the account');
    await user.select(`#sig-app-${aid} select[name=SGID]`, sgid);
    await click(user, `#sig-app-${aid} button[value=accountsignature]`);
    assert.equal(await user.$eval(`#sig-app-${aid} select[name=SGID]`, (e) => e.value), sgid);

    await user.goto(`${base}/lr.exe?page=MailIndex&WID=${wid}&BS=${aid}`);
    await click(user, '#new-mail');
    assert.equal(await heading(user), '新規メール');
    const chosen = await user.$eval('#SGID', (e) => e.options[e.selectedIndex].textContent);
    assert.equal(chosen, '森の署名');
  });
  await step('the personal mail export writes the received mails as CSV', user, async () => {
    await user.goto(`${base}/lr.exe?page=PersonalMailExport&WID=${wid}&BS=${aid}`);
    assert.equal(await heading(user), 'メールの書き出し');
    await click(user, '#save-mail-export');
    const href = await user.$eval('#download-mail-csv', (a) => a.href);
    const csv = await user.evaluate(async (url) => (await fetch(url)).text(), href);
    const rows = JSON.parse(python(`
import csv, io, json, sys
print(json.dumps(list(csv.reader(io.StringIO(sys.argv[1])))))`, csv));
    assert.deepEqual(rows[0], ['日時', '件名', '差出人', '宛先']);
    assert.ok(rows.some((r) => r[1] === mailSubject), `the received mail is exported:\n${csv}`);
  });
} finally {
  await road.finish('the form, template and personal-settings roads');
}
